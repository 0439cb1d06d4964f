/*
 * Turns the GVariants of the shortcut services' D-Bus messages into plain C++ strings, pairs and
 * vectors. Each reader checks the exact type before it unpacks and answers null or another type
 * with an empty vector or nullopt. kde_change and portal_change take a signal's whole tuple and
 * hand the nested part to kde_keys and portal_triggers. Results own copies of their text, so they
 * outlive the variant.
 */
#include "velto_platform/hotkeys/shortcut_answers.hpp"

namespace velto_platform::hotkeys {

std::vector<int> kde_keys(GVariant* value) {
  std::vector<int> out;
  if (!value) return out;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE("ai"))) {
    gsize n = 0;
    const auto* keys = static_cast<const gint32*>(g_variant_get_fixed_array(value, &n, sizeof(gint32)));
    // The flat form is copied whole, zeros included.
    for (gsize i = 0; i < n; ++i) out.push_back(keys[i]);
    return out;
  }
  if (!g_variant_is_of_type(value, G_VARIANT_TYPE("a(ai)"))) return out;
  GVariantIter it;
  g_variant_iter_init(&it, value);
  while (GVariant* sequence = g_variant_iter_next_value(&it)) {
    GVariant* keys = g_variant_get_child_value(sequence, 0);
    gsize n = 0;
    const auto* first = static_cast<const gint32*>(g_variant_get_fixed_array(keys, &n, sizeof(gint32)));
    // The sequence [65, 0, 0, 0] gives 65; one that is empty or starts with 0 adds nothing.
    if (n > 0 && first[0] != 0) out.push_back(first[0]);
    g_variant_unref(keys);
    g_variant_unref(sequence);
  }
  return out;
}

std::optional<KdeChange> kde_change(GVariant* params) {
  if (!params || (!g_variant_is_of_type(params, G_VARIANT_TYPE("(asai)")) &&
                  !g_variant_is_of_type(params, G_VARIANT_TYPE("(asa(ai))")))) {
    return std::nullopt;
  }
  GVariant* id = g_variant_get_child_value(params, 0);
  GVariant* keys = g_variant_get_child_value(params, 1);
  gsize n = 0;
  const gchar** parts = g_variant_get_strv(id, &n);
  std::optional<KdeChange> out;
  // g_variant_get_strv allocates only the array, and its strings belong to id, so they are copied
  // before id is released.
  if (n >= 2) out = KdeChange{parts[0], parts[1], kde_keys(keys)};
  g_free(parts);
  g_variant_unref(keys);
  g_variant_unref(id);
  return out;
}

std::optional<std::pair<std::string, std::string>> kde_key_signal(GVariant* params) {
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ssx)"))) return std::nullopt;
  const gchar* component = nullptr;
  const gchar* action = nullptr;
  gint64 at = 0;
  // The & formats borrow from params: nothing to free, but the text must be copied before
  // returning.
  g_variant_get(params, "(&s&sx)", &component, &action, &at);
  return std::pair<std::string, std::string>{component, action};
}

std::vector<std::pair<std::string, std::string>> portal_triggers(GVariant* shortcuts) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!shortcuts || !g_variant_is_of_type(shortcuts, G_VARIANT_TYPE("a(sa{sv})"))) return out;
  GVariantIter it;
  g_variant_iter_init(&it, shortcuts);
  const gchar* id = nullptr;
  GVariant* props = nullptr;
  // Each round gives a new reference to props, released at the end of the body, while id is only
  // borrowed.
  while (g_variant_iter_next(&it, "(&s@a{sv})", &id, &props)) {
    std::string text;
    if (GVariant* trigger = g_variant_lookup_value(props, "trigger_description", G_VARIANT_TYPE_STRING)) {
      text = g_variant_get_string(trigger, nullptr);
      g_variant_unref(trigger);
    }
    // A shortcut without a trigger stays in the list with empty text.
    out.emplace_back(id, std::move(text));
    g_variant_unref(props);
  }
  return out;
}

std::optional<std::pair<std::string, std::string>> portal_key_signal(GVariant* params) {
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(osta{sv})"))) return std::nullopt;
  const gchar* session = nullptr;
  const gchar* id = nullptr;
  guint64 at = 0;
  GVariant* options = nullptr;
  g_variant_get(params, "(&o&st@a{sv})", &session, &id, &at, &options);
  g_variant_unref(options);
  return std::pair<std::string, std::string>{session, id};
}

std::optional<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> portal_change(GVariant* params) {
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(oa(sa{sv}))"))) return std::nullopt;
  const gchar* session = nullptr;
  GVariant* shortcuts = nullptr;
  g_variant_get(params, "(&o@a(sa{sv}))", &session, &shortcuts);
  auto triggers = portal_triggers(shortcuts);
  g_variant_unref(shortcuts);
  return std::pair{std::string(session), std::move(triggers)};
}

}  // namespace velto_platform::hotkeys
