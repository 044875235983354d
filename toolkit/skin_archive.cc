/*
 * Loads a skin either eagerly from zip bytes, copying every entry into a map under a normalized
 * name, or lazily from a folder that is searched on each Read. Both kinds go through Key, so
 * lookups ignore ASCII case, slash direction and leading slashes. Failures are logged and still
 * leave a usable archive, possibly an empty one. The process-wide default is built on first use
 * from the linked-in bytes unless SetDefault installed another.
 */
#include "toolkit/skin_archive.h"

#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "toolkit/ui_log.h"
#include "toolkit/ui_text.h"

#include "platform/resources.h"

namespace {
std::unique_ptr<CSkinArchive>& DefaultSlot() {
  static std::unique_ptr<CSkinArchive> skin;
  return skin;
}

void ReportZipError(std::string_view label, const std::string& what) {
  UiLogError(UiFromUtf8(std::string(label) + ": " + what));
}
}  // namespace

// Example: "\Images\Shadow.PNG" becomes "images/shadow.png"; only ASCII letters are folded, and
// other bytes pass through unchanged.
std::string CSkinArchive::Key(std::string_view name) {
  std::string key(name);
  for (char& c : key) {
    if (c == '\\') c = '/';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  while (!key.empty() && key.front() == '/') key.erase(key.begin());
  return key;
}

std::unique_ptr<CSkinArchive> CSkinArchive::FromZip(std::string_view bytes,
                                                    std::string_view label) {
  std::unique_ptr<CSkinArchive> skin(new CSkinArchive());
  skin->label_ = std::string(label);
  if (bytes.empty()) {
    ReportZipError(label, "the archive is empty");
    return skin;
  }
  zip_error_t error;
  zip_error_init(&error);
  // libzip is told not to free the bytes, and every entry is copied out before returning, so the
  // caller's buffer only needs to live for this call.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) {
    ReportZipError(label, std::string("cannot read the archive: ") + zip_error_strerror(&error));
    zip_error_fini(&error);
    return skin;
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!archive) {
    ReportZipError(label, std::string("damaged archive: ") + zip_error_strerror(&error));
    // An archive that failed to open has not taken over the source, so it is freed here.
    zip_source_free(source);
    zip_error_fini(&error);
    return skin;
  }
  zip_error_fini(&error);
  zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    if (zip_stat_index(archive, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) continue;
    std::string name = st.name;
    if (!name.empty() && name.back() == '/') continue;  // folder entry
    zip_file_t* file = zip_fopen_index(archive, i, 0);
    if (!file) {
      ReportZipError(label, "cannot open entry '" + name + "': " + zip_strerror(archive));
      continue;
    }
    std::string data;
    char chunk[16384];
    zip_int64_t n = 0;
    bool ok = true;
    while ((n = zip_fread(file, chunk, sizeof(chunk))) > 0)
      data.append(chunk, static_cast<size_t>(n));
    // A read error or a failed close drops the whole entry rather than keeping partial bytes.
    if (n < 0) ok = false;
    if (zip_fclose(file) != 0) ok = false;
    if (!ok) {
      ReportZipError(label, "damaged entry '" + name + "'");
      continue;
    }
    // Names that are equal after normalization collide, and the later entry wins.
    skin->entries_[Key(name)] = std::move(data);
  }
  zip_close(archive);  // also frees the source
  return skin;
}

std::unique_ptr<CSkinArchive> CSkinArchive::FromFolder(std::string folder) {
  std::unique_ptr<CSkinArchive> skin(new CSkinArchive());
  skin->label_ = folder;
  skin->folder_ = std::move(folder);
  std::error_code ec;  // an unreadable parent is reported like a missing folder, not thrown
  // A missing folder still yields an archive; every Read on it then returns nullopt.
  if (!std::filesystem::is_directory(skin->folder_, ec)) {
    ReportZipError(skin->label_, "skin folder does not exist");
  }
  return skin;
}

std::optional<std::string> CSkinArchive::Read(std::string_view name) const {
  std::string key = Key(name);
  if (key.empty()) return std::nullopt;
  if (folder_.empty()) {
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }
  // Folder skins: names are matched case-insensitively against the folder's files.
  std::error_code ec;
  std::filesystem::path path = std::filesystem::path(folder_);
  // The whole tree is walked on every call, and the first file whose normalized relative path
  // matches is read; a directory error ends the walk and gives nullopt.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_, ec)) {
    if (!entry.is_regular_file(ec)) continue;
    std::string rel = std::filesystem::relative(entry.path(), path, ec).generic_string();
    if (Key(rel) != key) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream data;
    data << in.rdbuf();
    return data.str();
  }
  return std::nullopt;
}

const CSkinArchive& CSkinArchive::Default() {
  auto& slot = DefaultSlot();
  // Later calls return the same archive. SetDefault replaces the slot, so references from earlier
  // calls must not be kept past it, and SetDefault with null makes the next call load the
  // linked-in archive again.
  if (!slot) {
    slot = FromZip(platform::SkinArchive(), "skin archive (ZIPRES 150)");
  }
  return *slot;
}

void CSkinArchive::SetDefault(std::unique_ptr<CSkinArchive> skin) {
  DefaultSlot() = std::move(skin);
}
