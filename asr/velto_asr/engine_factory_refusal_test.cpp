// What the engine factory and its loaders refuse, and that no refusal fetches anything.
#include "velto_asr/engine_factory.hpp"

#include <gtest/gtest.h>

#include "velto_asr/engine_factory_test_support.hpp"
#include "velto_asr/murrow_tdt_engine.hpp"
#include "velto_asr/parakeet_onnx_engine.hpp"

namespace velto_asr {
namespace {

// The order of the cases matters: the zero request count checked below covers all the calls before
// it, so a new refusal that should fetch nothing belongs above that check, and one that needs the
// model folder belongs after it.
TEST_F(FactoryTest, Refusals) {
  auto unknown = create_engine("no-such-model", AcceleratorChoice::Auto);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(asr_engine_error_fmt(unknown.error()),
            "asr model not found: \"no-such-model\" is not a known model id (known ids: parakeet-tdt-0.6b-v3-int8-prs, "
            "nemotron-speech-streaming-en-0.6b)");

  // The two loaders are called directly, past create_engine, so each has to compare the kind of
  // the catalog entry itself and name both kinds in its text.
  auto wrong_kind = load_parakeet_tdt("nemotron-speech-streaming-en-0.6b", AcceleratorChoice::Auto);
  ASSERT_FALSE(wrong_kind);
  EXPECT_EQ(wrong_kind.error().text,
            "\"nemotron-speech-streaming-en-0.6b\" is a NemotronStreaming model, not murrow-tdt");
  auto not_parakeet = load_parakeet_onnx(models::model_catalog(), "parakeet-tdt-0.6b-v3-int8-prs", AcceleratorChoice::Auto);
  ASSERT_FALSE(not_parakeet);
  EXPECT_EQ(not_parakeet.error().text, "\"parakeet-tdt-0.6b-v3-int8-prs\" is a MurrowTdt model, not parakeet");

  // The edit is made on a copy, so the shared catalog stays enabled for the calls that follow. It
  // relies on entry 0 being the model asked for on the next line.
  std::vector<models::ModelCatalogEntry> catalog(models::model_catalog().begin(), models::model_catalog().end());
  catalog[0].enabled = false;
  auto disabled = create_engine(catalog, "parakeet-tdt-0.6b-v3-int8-prs", AcceleratorChoice::Auto);
  ASSERT_FALSE(disabled);
  EXPECT_EQ(disabled.error(), AsrError::not_found("\"parakeet-tdt-0.6b-v3-int8-prs\" is registered but not enabled"));
  EXPECT_EQ(hub.requests(), 0);  // nothing was fetched for any refusal so far

  // An unavailable accelerator is refused after the folder was resolved.
  auto cuda = create_engine("parakeet-tdt-0.6b-v3-int8-prs", AcceleratorChoice::DirectMl);
  ASSERT_FALSE(cuda);
  EXPECT_EQ(asr_engine_error_fmt(cuda.error()),
            "unsupported asr backend: \"directml\" was requested but this build only has [cpu] compiled in");
  // Refusing the accelerator does not undo the fetch: the model folder remains installed.
  EXPECT_TRUE(models::is_model_installed("parakeet-tdt-0.6b-v3-int8-prs"));
}

}  // namespace
}  // namespace velto_asr
