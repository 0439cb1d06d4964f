/*
 * Adapts a loaded model to the interface feeds open streams through, so several feeds can share
 * one model while each opens its own track engine from it.
 */
#include "velto_core/meeting/feed/nemotron_model.hpp"

#include "velto_asr/nemotron/loading.hpp"

namespace velto_core::meeting::asr_feed {
namespace {

class NemotronStreams final : public SharedStreamingModel {
 public:
  explicit NemotronStreams(std::shared_ptr<const velto_asr::nemotron::NemotronSharedModel> model) : model_(std::move(model)) {}
  std::string_view model_id() const override { return model_->model_id(); }
  std::expected<std::unique_ptr<velto_asr::StreamingAsrEngine>, velto_asr::AsrError> open_stream() const override {
    return model_->open_track_engine();
  }

 private:
  // Shared ownership keeps the model alive for as long as this adapter exists.
  std::shared_ptr<const velto_asr::nemotron::NemotronSharedModel> model_;
};

}  // namespace

std::shared_ptr<const SharedStreamingModel> shared_streaming_model(std::shared_ptr<const velto_asr::nemotron::NemotronSharedModel> model) {
  return std::make_shared<NemotronStreams>(std::move(model));
}

}  // namespace velto_core::meeting::asr_feed
