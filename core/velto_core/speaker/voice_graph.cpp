/*
 * Sorts speech segments into voices by spectral clustering. Segment embeddings are first pooled
 * into a bounded number of nodes, whose cosine similarities feed a series of neighbour graphs, one
 * for each neighbour count tried. The eigenvalues of each graph's Laplacian suggest a speaker
 * count and a clarity ratio, and the graph with the smallest ratio is built again for its
 * eigenvectors, which k-means then groups. Labels go back from nodes to the segments they hold. No
 * state is kept between calls, and input or solver results that cannot be used end in an empty
 * optional.
 */
#include "velto_core/speaker/voice_graph.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <random>

extern "C" void dsyevd_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w, double* work,
                        const int* lwork, int* iwork, const int* liwork, int* info);

namespace velto_core::speaker::voice_graph {
namespace {

// A graph of more nodes costs a stop more than it tells: a live speaker's segments, nearest in
// time first, are pooled down to it.
constexpr std::size_t kMaxNodes = 240;
// The fewest neighbours a segment keeps: with fewer, one clip's noise can cut a voice in two.
constexpr std::size_t kLeastNeighbours = 5;
constexpr std::size_t kNeighbourSteps = 40;
constexpr int kRestarts = 10;
constexpr int kRounds = 50;

// A sum, not a mean, is enough: it is scaled to unit length before use, so only its direction
// counts. The indices in `segments` carry the node's label back to the embeddings, and the first
// of them gives its place in time.
struct Node {
  std::vector<double> sum;
  int group = 0;
  std::vector<std::size_t> segments;
};

// LAPACK's divide and conquer solver, eigenvectors too when `vectors`.
bool solve(std::vector<double>& matrix, std::size_t n, bool vectors, std::vector<double>& values) {
  // The matrix is overwritten: by the eigenvectors with "V", by scratch values with "N". It must
  // be symmetric, since just one triangle is read; that also makes row-major and column-major
  // storage the same on the way in. Eigenvalues come back in ascending order, which the eigengap
  // search relies on.
  const int size = static_cast<int>(n);
  const char* job = vectors ? "V" : "N";
  int info = 0;
  int query_iwork = 0;
  double query_work = 0.0;
  const int ask = -1;
  values.assign(n, 0.0);
  // A workspace length of -1 asks only for the best sizes, and the matrix is left alone until the
  // second call.
  dsyevd_(job, "U", &size, matrix.data(), &size, values.data(), &query_work, &ask, &query_iwork, &ask, &info);
  if (info != 0) return false;
  // The size comes back as a double; the extra one covers what the cast cuts off.
  const int lwork = static_cast<int>(query_work) + 1;
  const int liwork = query_iwork + 1;
  std::vector<double> work(static_cast<std::size_t>(lwork));
  std::vector<int> iwork(static_cast<std::size_t>(liwork));
  dsyevd_(job, "U", &size, matrix.data(), &size, values.data(), work.data(), &lwork, iwork.data(), &liwork, &info);
  return info == 0;
}

std::vector<Node> pooled(const std::vector<std::vector<float>>& embeddings, const std::vector<int>& groups) {
  std::vector<Node> nodes;
  nodes.reserve(embeddings.size());
  for (std::size_t i = 0; i < embeddings.size(); ++i) {
    nodes.push_back({std::vector<double>(embeddings[i].begin(), embeddings[i].end()), i < groups.size() ? groups[i] : 0, {i}});
  }
  // Each round pools every live speaker's nodes two by two, in time order.
  while (nodes.size() > kMaxNodes) {
    // Indices are rebuilt each round because pooling renumbers the nodes. A group of 5 nodes
    // becomes 3: two pairs and the odd one carried over alone.
    std::map<int, std::vector<std::size_t>> of_group;
    for (std::size_t i = 0; i < nodes.size(); ++i) of_group[nodes[i].group].push_back(i);
    std::vector<Node> next;
    next.reserve(nodes.size());
    for (auto& [group, members] : of_group) {
      for (std::size_t k = 0; k < members.size(); k += 2) {
        Node n = std::move(nodes[members[k]]);
        if (k + 1 < members.size()) {
          const Node& other = nodes[members[k + 1]];
          for (std::size_t d = 0; d < n.sum.size(); ++d) n.sum[d] += other.sum[d];
          n.segments.insert(n.segments.end(), other.segments.begin(), other.segments.end());
        }
        next.push_back(std::move(n));
      }
    }
    // Nothing was left to pair, so another round would change nothing and the loop would never
    // end.
    if (next.size() == nodes.size()) return {};  // every live speaker has a single node
    // The map put the nodes in group order. Time order is needed again for the next round's
    // pairing and for numbering voices by first appearance.
    std::sort(next.begin(), next.end(), [](const Node& x, const Node& y) { return x.segments.front() < y.segments.front(); });
    nodes = std::move(next);
  }
  return nodes;
}

// The normalised Laplacian of the graph that keeps each node's p most similar nodes.
std::vector<double> laplacian(const std::vector<double>& sim, std::size_t n, std::size_t p) {
  std::vector<double> a(n * n, 0.0);
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Only which p nodes come first matters, not their order, so a partial selection does. The
    // node itself competes too, and p must lie between 1 and n.
    std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(p - 1), order.end(),
                     [&](std::size_t x, std::size_t y) { return sim[i * n + x] > sim[i * n + y]; });
    for (std::size_t k = 0; k < p; ++k) a[i * n + order[k]] = std::max(0.0, sim[i * n + order[k]]);
  }
  for (std::size_t i = 0; i < n; ++i) {
    // Neighbourhood need not be mutual: if i keeps j at 0.8 and j does not keep i, both entries
    // become 0.4. Each pair is visited once, so averaging in place is sound.
    for (std::size_t j = i; j < n; ++j) a[i * n + j] = a[j * n + i] = 0.5 * (a[i * n + j] + a[j * n + i]);
  }
  std::vector<double> degree(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) degree[i] += a[i * n + j];
  }
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      // The small terms keep a node with no positive similarity from dividing by zero.
      const double scale = 1.0 / std::sqrt((degree[i] + 1e-9) * (degree[j] + 1e-9));
      a[i * n + j] = (i == j ? 1.0 : 0.0) - a[i * n + j] * scale;
    }
  }
  return a;
}

struct Choice {
  double ratio = 0.0;
  std::size_t speakers = 1;
  std::size_t neighbours = 0;
};

// The speaker count at the largest eigengap of the graph of p neighbours (at least `least`), and
// p over that gap normalised by the largest eigenvalue: the smaller, the clearer the graph.
std::optional<Choice> choice_of(const std::vector<double>& values, std::size_t n, std::size_t p, std::size_t least) {
  // `values[k]` is read below, so k stops at n - 1. Eigenvalues 0, 0.02, 0.7, 0.8 have gaps 0.02,
  // 0.68, 0.1 and give 2 speakers; equal gaps keep the smaller count.
  const std::size_t top = std::min(kMaxSpeakers, n - 1);
  std::size_t speakers = 0;
  double gap = -1.0;
  for (std::size_t k = std::max<std::size_t>(least, 1); k <= top; ++k) {
    const double g = values[k] - values[k - 1];
    if (g > gap) {
      gap = g;
      speakers = k;
    }
  }
  // The range was empty: `least` is above the cap.
  if (speakers == 0) return std::nullopt;
  const double normalised = gap / (values[n - 1] + 1e-9);
  // For instance, p = 10 with a normalised gap of 0.5 gives 20 and beats p = 5 with 0.2, which
  // gives 25.
  return Choice{static_cast<double>(p) / (normalised + 1e-9), speakers, p};
}

// Spherical k-means of the rows, from the best of a few fixed draws of starting rows.
std::vector<std::size_t> kmeans(const std::vector<double>& rows, std::size_t n, std::size_t k) {
  // A fixed seed makes the same input give the same labels on each run.
  std::mt19937 rng(1);
  std::vector<std::size_t> best;
  double best_score = -1.0;
  std::vector<std::size_t> label(n);
  for (int restart = 0; restart < kRestarts; ++restart) {
    std::vector<std::size_t> pick(n);
    std::iota(pick.begin(), pick.end(), std::size_t{0});
    std::shuffle(pick.begin(), pick.end(), rng);
    std::vector<double> centres(k * k);
    // The first k of a shuffle are distinct rows, so k may not exceed n. Rows are k wide, one
    // coordinate for each eigenvector used.
    for (std::size_t c = 0; c < k; ++c) std::copy_n(rows.begin() + static_cast<std::ptrdiff_t>(pick[c] * k), k, centres.begin() + static_cast<std::ptrdiff_t>(c * k));
    double score = 0.0;
    for (int round = 0; round < kRounds; ++round) {
      score = 0.0;
      for (std::size_t i = 0; i < n; ++i) {
        double top = -2.0;
        for (std::size_t c = 0; c < k; ++c) {
          double dot = 0.0;
          for (std::size_t d = 0; d < k; ++d) dot += rows[i * k + d] * centres[c * k + d];
          if (dot > top) {
            top = dot;
            label[i] = c;
          }
        }
        score += top;
      }
      std::vector<double> next(k * k, 0.0);
      std::vector<std::size_t> count(k, 0);
      for (std::size_t i = 0; i < n; ++i) {
        ++count[label[i]];
        for (std::size_t d = 0; d < k; ++d) next[label[i] * k + d] += rows[i * k + d];
      }
      bool moved = false;
      for (std::size_t c = 0; c < k; ++c) {
        if (count[c] == 0) continue;  // an empty cluster keeps its centre
        for (std::size_t d = 0; d < k; ++d) {
          const double v = next[c * k + d] / static_cast<double>(count[c]);
          // Exact comparison is enough: once the labels repeat, the same sums give the same
          // centres.
          moved = moved || v != centres[c * k + d];
          centres[c * k + d] = v;
        }
      }
      if (!moved) break;
    }
    if (score > best_score) {
      best_score = score;
      best = label;
    }
  }
  return best;
}

}  // namespace

std::optional<Eigen> symmetric_eigen(std::vector<double> matrix, std::size_t n) {
  if (n == 0 || matrix.size() != n * n) return std::nullopt;
  Eigen out;
  if (!solve(matrix, n, true, out.values)) return std::nullopt;
  // The solver writes eigenvector j as column j of a column-major matrix.
  out.vectors.resize(n * n);
  // Transposed to row-major, so row i holds node i's coordinates across all eigenvectors.
  for (std::size_t j = 0; j < n; ++j) {
    for (std::size_t i = 0; i < n; ++i) out.vectors[i * n + j] = matrix[j * n + i];
  }
  return out;
}

std::optional<std::vector<double>> symmetric_eigenvalues(std::vector<double> matrix, std::size_t n) {
  if (n == 0 || matrix.size() != n * n) return std::nullopt;
  std::vector<double> values;
  if (!solve(matrix, n, false, values)) return std::nullopt;
  return values;
}

// `least_speakers` limits only the count used for the labels. The flag returned beside them tells
// whether the sweep without that limit found one speaker.
std::optional<Voices> voices(const std::vector<std::vector<float>>& embeddings, const std::vector<int>& groups, std::size_t least_speakers) {
  if (embeddings.size() < kLeastSegments) return std::nullopt;
  const std::size_t dims = embeddings.front().size();
  if (dims == 0) return std::nullopt;
  for (const auto& e : embeddings) {
    if (e.size() != dims) return std::nullopt;
  }
  const auto nodes = pooled(embeddings, groups);
  const std::size_t n = nodes.size();
  if (n < kLeastSegments) return std::nullopt;
  std::vector<std::vector<double>> unit(n);
  for (std::size_t i = 0; i < n; ++i) {
    double len = 0.0;
    for (const double v : nodes[i].sum) len += v * v;
    len = std::sqrt(len);
    // Written this way round, the test also refuses a NaN length.
    if (!(len > 0.0)) return std::nullopt;
    unit[i] = nodes[i].sum;
    for (double& v : unit[i]) v /= len;
  }
  std::vector<double> sim(n * n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i; j < n; ++j) {
      const double v = std::inner_product(unit[i].begin(), unit[i].end(), unit[j].begin(), 0.0);
      sim[i * n + j] = sim[j * n + i] = v;
    }
  }
  const std::size_t lo = std::min(kLeastNeighbours, n - 1);
  const std::size_t hi = std::max(lo, n / 2);
  // Rounded up to bound the sweep: 240 nodes give p from 5 to 120 in steps of 3, so 39 graphs.
  const std::size_t step = std::max<std::size_t>(1, (hi - lo + kNeighbourSteps - 1) / kNeighbourSteps);
  std::optional<Choice> best, best_of_any;
  for (std::size_t p = lo; p <= hi; p += step) {
    const auto values = symmetric_eigenvalues(laplacian(sim, n, p), n);
    // A graph the solver fails on is passed over, and the others still decide.
    if (!values) continue;
    const auto any = choice_of(*values, n, p, 1);
    if (any && (!best_of_any || any->ratio < best_of_any->ratio)) best_of_any = any;
    const auto c = least_speakers <= 1 ? any : choice_of(*values, n, p, least_speakers);
    if (c && (!best || c->ratio < best->ratio)) best = c;
  }
  if (!best) return std::nullopt;
  const std::size_t k = best->speakers;
  std::vector<std::size_t> node_label(n, 0);
  if (k > 1) {
    // The first k columns belong to the smallest eigenvalues. The sweep kept only p, so the
    // Laplacian is computed anew.
    const auto eigen = symmetric_eigen(laplacian(sim, n, best->neighbours), n);
    if (!eigen) return std::nullopt;
    std::vector<double> rows(n * k);
    for (std::size_t i = 0; i < n; ++i) {
      double len = 0.0;
      for (std::size_t d = 0; d < k; ++d) len += eigen->vectors[i * n + d] * eigen->vectors[i * n + d];
      len = std::sqrt(len) + 1e-12;
      for (std::size_t d = 0; d < k; ++d) rows[i * k + d] = eigen->vectors[i * n + d] / len;
    }
    node_label = kmeans(rows, n, k);
  }
  // Numbered in order of first appearance.
  std::vector<std::size_t> renumber(k, k);
  // The value k marks a label not yet met. Labels 2, 0, 2, 1 become 0, 1, 0, 2, and a cluster left
  // empty takes no number.
  std::size_t next = 0;
  std::vector<std::size_t> out(embeddings.size(), 0);
  for (std::size_t i = 0; i < n; ++i) {
    if (renumber[node_label[i]] == k) renumber[node_label[i]] = next++;
    for (const std::size_t s : nodes[i].segments) out[s] = renumber[node_label[i]];
  }
  return Voices{std::move(out), best_of_any && best_of_any->speakers == 1};
}

}  // namespace velto_core::speaker::voice_graph
