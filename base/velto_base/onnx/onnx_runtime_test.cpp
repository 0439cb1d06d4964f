// Proves the runtime library, its headers and the generated models work together.
#include <array>
#include <filesystem>

#include <gtest/gtest.h>
#include <onnxruntime_cxx_api.h>

namespace {

// Runs one small model from file to result, so a mismatch between library, headers and model file
// shows up here.
TEST(OnnxRuntime, RunsAGeneratedModel) {
  Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "velto-test");
  Ort::SessionOptions options;
  options.SetIntraOpNumThreads(1);
  const auto path = std::filesystem::path(VELTO_TEST_MODELS_DIR) / "smoke_add.onnx";
  Ort::Session session(env, path.c_str(), options);

  // The tensors below wrap these arrays without copying them, so the arrays must live until Run
  // returns.
  std::array<float, 4> a{1, 2, 3, 4};
  std::array<float, 4> b{10, 20, 30, 40};
  std::array<int64_t, 2> shape{1, 4};
  auto mem = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  std::array<Ort::Value, 2> inputs{
      Ort::Value::CreateTensor<float>(mem, a.data(), a.size(), shape.data(), shape.size()),
      Ort::Value::CreateTensor<float>(mem, b.data(), b.size(), shape.data(), shape.size())};
  const char* in_names[] = {"a", "b"};
  const char* out_names[] = {"y"};
  // Names and values pair up by position: "a" gets the first tensor, "b" the second.
  auto out = session.Run(Ort::RunOptions{nullptr}, in_names, inputs.data(), 2, out_names, 1);
  const float* y = out[0].GetTensorData<float>();
  // Element by element: 1 + 10 at the front, 4 + 40 at the end.
  EXPECT_EQ(y[0], 11);
  EXPECT_EQ(y[3], 44);
  EXPECT_EQ(std::string(Ort::GetVersionString()), "1.24.3");
}

}  // namespace
