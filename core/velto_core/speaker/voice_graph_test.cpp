#include "velto_core/speaker/voice_graph.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>

namespace velto_core::speaker::voice_graph {
namespace {

constexpr std::size_t kDims = 32;

std::vector<float> unit(std::vector<float> v) {
  float len = 0.0F;
  for (const float x : v) len += x * x;
  for (float& x : v) x /= std::sqrt(len);
  return v;
}

// Segments of a few voices, each voice a direction and its clips that direction plus noise of the
// voice's own spread: a tight voice's clips agree at about 0.9, a loose one's at about 0.3.
struct Made {
  std::vector<std::vector<float>> embeddings;
  std::vector<std::size_t> truth;
};
Made made(const std::vector<std::pair<float, std::size_t>>& spread_and_count, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> g;
  std::vector<std::vector<float>> centres;
  for (std::size_t v = 0; v < spread_and_count.size(); ++v) {
    std::vector<float> c(kDims);
    for (float& x : c) x = g(rng);
    centres.push_back(unit(c));
  }
  Made out;
  // Interleaved, as turns are.
  for (std::size_t round = 0;; ++round) {
    bool any = false;
    for (std::size_t v = 0; v < centres.size(); ++v) {
      if (round >= spread_and_count[v].second) continue;
      any = true;
      std::vector<float> e(kDims);
      for (std::size_t d = 0; d < kDims; ++d) e[d] = centres[v][d] + spread_and_count[v].first * g(rng) / std::sqrt(float(kDims));
      out.embeddings.push_back(unit(e));
      out.truth.push_back(v);
    }
    if (!any) break;
  }
  return out;
}

// Each found cluster holds one voice and each voice one cluster.
void expect_voices(const std::vector<std::size_t>& found, const std::vector<std::size_t>& truth) {
  ASSERT_EQ(found.size(), truth.size());
  std::set<std::pair<std::size_t, std::size_t>> pairs;
  std::set<std::size_t> clusters, people;
  for (std::size_t i = 0; i < found.size(); ++i) {
    pairs.emplace(found[i], truth[i]);
    clusters.insert(found[i]);
    people.insert(truth[i]);
  }
  EXPECT_EQ(pairs.size(), people.size());
  EXPECT_EQ(clusters.size(), people.size());
}

TEST(VoiceGraph, EigenDecomposition) {
  // A A^T of a fixed matrix: symmetric, with distinct eigenvalues.
  const std::size_t n = 6;
  std::vector<double> a(n * n), m(n * n, 0.0);
  for (std::size_t i = 0; i < n * n; ++i) a[i] = std::sin(static_cast<double>(i) * 1.7 + 0.3);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      for (std::size_t k = 0; k < n; ++k) m[i * n + j] += a[i * n + k] * a[j * n + k];
    }
  }
  const auto e = symmetric_eigen(m, n);
  ASSERT_TRUE(e.has_value());
  for (std::size_t j = 0; j < n; ++j) {
    if (j > 0) {
      EXPECT_LE(e->values[j - 1], e->values[j]);
    }
    for (std::size_t i = 0; i < n; ++i) {
      double mv = 0.0;
      for (std::size_t k = 0; k < n; ++k) mv += m[i * n + k] * e->vectors[k * n + j];
      EXPECT_NEAR(mv, e->values[j] * e->vectors[i * n + j], 1e-9);
    }
  }
  EXPECT_FALSE(symmetric_eigen({1.0, 2.0}, 2).has_value());
}

TEST(VoiceGraph, FindsVoicesWhateverTheirSpreadWithin) {
  // A tight voice, a loose one and one between: no single similarity level holds the loose
  // voice's clips together without joining the others, the graph's structure does.
  for (const unsigned seed : {1U, 2U, 3U}) {
    const auto v = made({{0.5F, 12}, {1.6F, 14}, {1.0F, 10}}, seed);
    const auto found = voices(v.embeddings, std::vector<int>(v.embeddings.size(), 0), 1);
    ASSERT_TRUE(found.has_value());
    expect_voices(found->of_segment, v.truth);
  }
  // One voice alone stays one, unless more are known to be there.
  const auto one = made({{0.8F, 20}}, 4);
  const auto alone = voices(one.embeddings, std::vector<int>(20, 0), 1);
  ASSERT_TRUE(alone.has_value());
  EXPECT_EQ(std::set<std::size_t>(alone->of_segment.begin(), alone->of_segment.end()).size(), 1U);
  const auto more = voices(one.embeddings, std::vector<int>(20, 0), 2);
  ASSERT_TRUE(more.has_value());
  EXPECT_GE(std::set<std::size_t>(more->of_segment.begin(), more->of_segment.end()).size(), 2U);
  // Made to find two, it still tells that it would have found one; three voices it never would.
  EXPECT_TRUE(more->one_when_allowed);
  const auto three = voices(made({{0.5F, 12}, {1.6F, 14}, {1.0F, 10}}, 1).embeddings, std::vector<int>(36, 0), 2);
  ASSERT_TRUE(three.has_value());
  EXPECT_FALSE(three->one_when_allowed);
}

TEST(VoiceGraph, PoolsALongMeetingAndRefusesTooLittle) {
  // 900 segments in turn, each live speaker one voice: pooled to the graph's size.
  const auto v = made({{0.8F, 300}, {1.2F, 300}, {0.6F, 300}}, 5);
  std::vector<int> groups(v.truth.begin(), v.truth.end());
  const auto found = voices(v.embeddings, groups, 2);
  ASSERT_TRUE(found.has_value());
  expect_voices(found->of_segment, v.truth);
  // A live speaker for every segment leaves nothing to pool; too few segments, no graph.
  std::vector<int> each(v.embeddings.size());
  for (std::size_t i = 0; i < each.size(); ++i) each[i] = static_cast<int>(i);
  EXPECT_FALSE(voices(v.embeddings, each, 2).has_value());
  EXPECT_FALSE(voices(std::vector<std::vector<float>>(kLeastSegments - 1, unit(std::vector<float>(kDims, 1.0F))),
                      std::vector<int>(kLeastSegments - 1, 0), 1)
                   .has_value());
}

}  // namespace
}  // namespace velto_core::speaker::voice_graph
