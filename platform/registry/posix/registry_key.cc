/*
 * Keeps registry-like keys and their text values in one JSON file. The object holds no content,
 * only the path and two flags: Open checks for or adds the key, QueryString loads the file afresh,
 * and SetString loads it, changes one value and writes everything back. A change saved through
 * another object is therefore seen at the next call. Open must succeed first, since the other two
 * check the flags it sets.
 */
#include <json/json.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <sstream>
#include <utility>

#include "platform/file.h"
#include "platform/registry/registry_key.h"
#include "platform/user_config_dir.h"

namespace platform {

namespace {

// The whole store as an object of keys, each an object of values. A missing,
// unreadable or malformed file gives an empty object: the store is optional
// and must never stop the program.
Json::Value LoadStore(const std::string& path) {
  Json::Value store(Json::objectValue);
  if (path.empty()) return store;
  std::ifstream in(path, std::ios::binary);
  if (!in) return store;
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return store;
  const std::string text = content.str();
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value parsed;
  // The parser can also report trouble by throwing, for example on nesting that is too deep; that
  // counts as malformed too.
  try {
    if (!reader->parse(text.data(), text.data() + text.size(), &parsed, nullptr)) return store;
  } catch (const std::exception&) {
    return store;
  }
  if (!parsed.isObject()) return store;
  // Entries that are not objects are not keys.
  for (const std::string& name : parsed.getMemberNames()) {
    if (parsed[name].isObject()) store[name] = parsed[name];
  }
  return store;
}

int SaveStore(const std::string& path, const Json::Value& store) {
  if (path.empty()) return ENOENT;
  size_t slash = path.find_last_of('/');
  // A file directly under "/" or with no folder part needs no folder made.
  if (slash != std::string::npos && slash > 0) {
    int error = MakePrivateDirectories(path.substr(0, slash));
    if (error != 0) return error;
  }
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "  ";
  return ReplaceFileContents(path, Json::writeString(builder, store) + "\n");
}

}  // namespace

RegistryKey::RegistryKey(std::string subkey)
    : subkey_(std::move(subkey)), store_path_(CurrentUserStorePath()) {}

RegistryKey::~RegistryKey() {
  Close();
}

std::string RegistryKey::CurrentUserStorePath() {
  std::string config = UserConfigDir();
  if (config.empty()) return {};
  return config + "/pelora/registry.json";
}

int RegistryKey::Open(bool create) {
  // Closed first, so a failed Open leaves the key closed even if it was open before.
  Close();
  Json::Value store = LoadStore(store_path_);
  if (!store.isMember(subkey_)) {
    if (!create) return ENOENT;
    store[subkey_] = Json::Value(Json::objectValue);
    // Saved before the key counts as open, so a store that cannot be written shows up here and not
    // first in SetString.
    int error = SaveStore(store_path_, store);
    if (error != 0) return error;
  }
  open_ = true;
  writable_ = create;
  return kOk;
}

int RegistryKey::QueryString(const std::string& name, std::string* text) const {
  if (!open_ || text == nullptr) return kFail;
  const Json::Value store = LoadStore(store_path_);
  // find returns null for a missing member and adds nothing; the begin and end pointers let a name
  // contain NUL.
  const Json::Value* key = store.find(subkey_.data(), subkey_.data() + subkey_.size());
  if (key == nullptr) return kFail;
  const Json::Value* value = key->find(name.data(), name.data() + name.size());
  if (value == nullptr) return kFail;
  std::string data;
  if (value->isString()) {
    data = value->asString();
  } else {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    // A stored number 42 comes back as "42" together with kInvalidDataType.
    data = Json::writeString(builder, *value);
  }
  // Tested before the cut at the NUL: an empty string fails, while one that starts with NUL
  // succeeds with empty text.
  if (data.empty()) return kFail;
  // Text ends at its first NUL, whether or not one was stored.
  *text = data.substr(0, data.find('\0'));
  return value->isString() ? kOk : kInvalidDataType;
}

int RegistryKey::SetString(const std::string& name, const std::string& text) {
  if (!open_ || !writable_) return EBADF;
  Json::Value store = LoadStore(store_path_);
  // Indexing adds the key again if it has gone from the file since Open.
  store[subkey_][name] = text;
  return SaveStore(store_path_, store);
}

// No file stays open between calls, so clearing the flags is all there is to do.
void RegistryKey::Close() {
  open_ = false;
  writable_ = false;
}

bool RegistryKey::IsOpen() const {
  return open_;
}

}  // namespace platform
