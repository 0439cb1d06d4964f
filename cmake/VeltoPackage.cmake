# The Debian package: `cpack -G DEB` in a build tree (or the target `package`) packs what
# `cmake --install` installs, under /usr, with the package's own documents (the copyright file,
# its changelog, the manual pages, the AppStream metainfo and lintian's overrides). Its
# dependencies are the packages of the libraries the programs link, found by dpkg-shlibdeps. A
# packaged Velto is updated by the package manager: the package's program mark says so, and the
# updater never replaces that folder.
set(velto_packaging_dir "${CMAKE_CURRENT_SOURCE_DIR}/packaging")
set(velto_packaged_dir "${CMAKE_CURRENT_BINARY_DIR}/generated/packaging")
file(MAKE_DIRECTORY "${velto_packaged_dir}")
execute_process(COMMAND git log -1 --format=%cs WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
                OUTPUT_VARIABLE VELTO_RELEASE_DATE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
execute_process(COMMAND git log -1 --format=%cD WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
                OUTPUT_VARIABLE VELTO_CHANGELOG_DATE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT VELTO_RELEASE_DATE)
  string(TIMESTAMP VELTO_RELEASE_DATE "%Y-%m-%d" UTC)
  string(TIMESTAMP VELTO_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
endif()
set(VELTO_GIT_REVISION "${velto_git_revision}")

set(VELTO_PACKAGE_MAINTAINER "The Velto developers <developers@velto.ai>" CACHE STRING
    "the Maintainer of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velto)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${VELTO_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "dictation into any application, and meetings transcribed")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Velto turns speech into text on this computer: press its shortcut, speak, and
the text is typed where the cursor is. It records meetings as two tracks, the
microphone and the computer's own sound, transcribes them while they run,
tells the speakers apart and writes notes afterwards. AI assistants read the
stored meetings through its relay, velto-mcp.")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# ONNX Runtime ships in the program's folder; dpkg-shlibdeps finds it there.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${VELTO_ORT_DIR}/lib")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# The install rules write the desktop entry under the prefix the program is installed to.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/package")
set(VELTO_DEB_VERSION "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")

configure_file("${velto_packaging_dir}/ai.velto.app.metainfo.xml" "${velto_packaged_dir}/ai.velto.app.metainfo.xml" @ONLY)
configure_file("${velto_packaging_dir}/changelog.Debian" "${velto_packaged_dir}/changelog.Debian" @ONLY)
foreach(page velto_app.1 velto-mcp.1)
  configure_file("${velto_packaging_dir}/${page}" "${velto_packaged_dir}/${page}" @ONLY)
endforeach()
set(CPACK_VELTO_PACKAGED_DIR "${velto_packaged_dir}")
set(CPACK_VELTO_PACKAGING_DIR "${velto_packaging_dir}")
set(CPACK_VELTO_PROGRAM_DIR "${velto_program_dir}")
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_SOURCE_DIR}/cmake/VeltoPackageStage.cmake")
# The metainfo is the installed program's too: software centres read it from any prefix.
install(FILES "${velto_packaged_dir}/ai.velto.app.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
include(CPack)
