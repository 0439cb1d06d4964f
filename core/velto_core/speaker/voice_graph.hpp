#pragma once
// A meeting's segments grouped by the shape of their own similarity graph: spectral clustering
// of the graph that keeps each segment's p nearest voices, with p and the number of speakers
// chosen together by the largest normalised eigengap (Park et al. 2020). Two clips of one voice
// agree by very different amounts from one voice and one meeting to the next, so a fixed
// similarity threshold either splits a person or joins two; the graph's structure does not
// depend on that level.
#include <cstddef>
#include <optional>
#include <vector>

namespace velto_core::speaker::voice_graph {

inline constexpr std::size_t kMaxSpeakers = 8;
// Fewer segments than this give the eigengap too little to stand on.
inline constexpr std::size_t kLeastSegments = 8;

// `embeddings`: one unit-length vector per segment, in time order; `groups`: the live speaker of
// each segment, whose segments are pooled when a long meeting has more segments than the graph
// takes. `least_speakers`: the fewest speakers to find (1 or 2). A cluster number per
// segment, from 0, and whether the graph, allowed a single voice, would have found only one: the
// one evidence a meeting holds that its live speakers are fragments of one person. Nothing when
// there are too few segments or a vector's length differs.
struct Voices {
  std::vector<std::size_t> of_segment;
  bool one_when_allowed = false;
};
[[nodiscard]] std::optional<Voices> voices(const std::vector<std::vector<float>>& embeddings, const std::vector<int>& groups,
                                           std::size_t least_speakers);

// The eigenvalues (ascending) and eigenvectors (column j of `vectors`, row-major n x n) of a
// symmetric n x n matrix; nothing when the solver fails.
struct Eigen {
  std::vector<double> values;
  std::vector<double> vectors;
};
[[nodiscard]] std::optional<Eigen> symmetric_eigen(std::vector<double> matrix, std::size_t n);
// Only the eigenvalues, ascending.
[[nodiscard]] std::optional<std::vector<double>> symmetric_eigenvalues(std::vector<double> matrix, std::size_t n);

}  // namespace velto_core::speaker::voice_graph
