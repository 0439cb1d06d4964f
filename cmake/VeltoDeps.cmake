# Third-party libraries, found once for every library of the tree.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(GTest REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
# simdjson: the meeting store reads its rows with its On Demand parser.
find_package(simdjson REQUIRED)
if(VELTO_BENCH)
  find_package(benchmark REQUIRED)
endif()

pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(LIBPULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(LIBPULSE_SIMPLE REQUIRED IMPORTED_TARGET libpulse-simple)
# IDNA for the host names of typed server addresses.
pkg_check_modules(LIBIDN2 REQUIRED IMPORTED_TARGET libidn2)
pkg_check_modules(FLAC REQUIRED IMPORTED_TARGET flac)
# X11: the clipboard, simulated keys and the shapes of see-through windows.
pkg_check_modules(X11INPUT REQUIRED IMPORTED_TARGET x11 xtst xext)

# ONNX Runtime, unpacked by scripts/fetch_onnxruntime.sh.
set(VELTO_ORT_DIR "${CMAKE_SOURCE_DIR}/.deps/onnxruntime" CACHE PATH "ONNX Runtime folder")
if(NOT EXISTS "${VELTO_ORT_DIR}/lib/libonnxruntime.so.1")
  message(FATAL_ERROR "ONNX Runtime not found in ${VELTO_ORT_DIR}: run scripts/setup.sh")
endif()
add_library(onnxruntime::onnxruntime SHARED IMPORTED GLOBAL)
set_target_properties(onnxruntime::onnxruntime PROPERTIES
  IMPORTED_LOCATION "${VELTO_ORT_DIR}/lib/libonnxruntime.so.1"
  IMPORTED_SONAME "libonnxruntime.so.1"
  INTERFACE_INCLUDE_DIRECTORIES "${VELTO_ORT_DIR}/include")
# The headers are older than the library; keep their warnings out of ours.
set_property(TARGET onnxruntime::onnxruntime PROPERTY INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${VELTO_ORT_DIR}/include")

# cpp-httplib: loopback servers standing in for remote services in tests.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

# KissFFT (float): the real-input FFT of the speech feature front ends, the denoiser and the echo stage.
pkg_check_modules(KISSFFT REQUIRED IMPORTED_TARGET kissfft-float)
# LAPACK: the eigen decomposition of a meeting's voice graph after it stops.
pkg_check_modules(LAPACK REQUIRED IMPORTED_TARGET lapack)
# libsoxr: capture's resampling to 16 kHz.
pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET soxr)
pkg_check_modules(FLAC REQUIRED IMPORTED_TARGET flac)

# libzip: the support bundles are built as ZIP archives in memory.
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
# libsodium: update packages are checked against their Ed25519 (minisign) signature.
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
# toml++: the assistant reads Codex's TOML configuration.
pkg_check_modules(TOMLPP REQUIRED IMPORTED_TARGET tomlplusplus)
# libsystemd: native crashes come from systemd-coredump's journal entries.
pkg_check_modules(LIBSYSTEMD REQUIRED IMPORTED_TARGET libsystemd)

# OpenTelemetry's C++ SDK (Debian 12 backports): OTLP over HTTP with protobuf and over gRPC.
find_package(opentelemetry-cpp CONFIG REQUIRED)
