#pragma once
// A private home folder and a fake hub behind HF_ENDPOINT that serves the tiny generated model
// of the catalogue's first entry (or both speech models), for the object's life. Compiled apart: the hub's server code
// costs a benchmark more compile time than the benchmark itself.
#include <memory>

namespace velto_bench {

class TinyModelHub {
 public:
  enum class Models { First, Both };
  explicit TinyModelHub(Models models = Models::First);
  ~TinyModelHub();
  TinyModelHub(const TinyModelHub&) = delete;
  TinyModelHub& operator=(const TinyModelHub&) = delete;

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace velto_bench
