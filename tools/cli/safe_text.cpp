/*
 * Serializes JSON for reports, replacing invalid UTF-8 instead of throwing.
 */
#include "safe_text.h"

std::string JsonText(const nlohmann::json& object, int indent) {
  return object.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}
