#pragma once
// For tests only: the Nemotron model folder as the hub cache leaves it, with the batch-2 graph
// made for its export.
#include <cstdint>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "velto_asr/onnx_graph/onnx_graph.hpp"
#include "velto_asr/testing/temp_dir.hpp"

namespace velto_asr::nemotron {

class LoadingTest : public ::testing::Test {
 protected:
  void SetUp() override;

  testing::TempDir dir_;
  std::filesystem::path folder_;
  std::vector<std::uint8_t> graph_bytes_;
  onnx_graph::Batch2Graph graph_;
};

}  // namespace velto_asr::nemotron
