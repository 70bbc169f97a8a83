// The messages of errors about files, made from what they name.
#include "tabulon/util/error.h"

namespace tabulon {

std::string ErrorFields::Message() const {
  std::string text;
  if (!Lead.empty())
    return Lead + " \"" + Path + "\": " + Detail;
  if (!Path.empty())
    text += Path + ": ";
  if (!Part.empty())
    text += Part + ": ";
  text += Detail;
  if (!Setting.empty())
    text += " (raise it with " + Setting + ")";
  else if (!Limit.empty())
    text += " (a fixed limit)";
  return text;
}

Error::Error(ErrorFields fields)
    : std::runtime_error(fields.Message()),
      FFields(std::make_shared<const ErrorFields>(std::move(fields))) {}

} // namespace tabulon
