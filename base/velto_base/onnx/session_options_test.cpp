/*
 * Checks that the shared options and environment are accepted by the runtime and can open a real
 * model.
 */
#include "velto_base/onnx/session_options.hpp"

#include <filesystem>

#include <gtest/gtest.h>

namespace {

TEST(SessionOptions, CarryThePolicyAndLoadAModel) {
  auto options = velto_base::onnx::new_session_options();
  ASSERT_TRUE(options.has_value()) << options.error();
  const auto path = std::filesystem::path(VELTO_TEST_MODELS_DIR) / "smoke_add.onnx";
  Ort::Session session(velto_base::onnx::ort_env(), path.c_str(), *options);
  // The model's two inputs are readable only once it has loaded.
  EXPECT_EQ(session.GetInputCount(), 2u);
  EXPECT_EQ(velto_base::onnx::runtime_label(), "onnxruntime 1.24.3");
}

}  // namespace
