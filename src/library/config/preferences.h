#pragma once

// The user preferences of the library: built at start-up from the options, kept in memory only.
// A plain value; `Prefs` (prefs.h) shares one record between the library's threads.

#include <filesystem>
#include <string>

#include "base/json/error.h"
#include "base/json/value.h"
#include "library/config/layout.h"

namespace tuvel_library {

namespace json = tuvel_base::json;

class Preferences {
 public:
  // Preferences for the data directory `path`: master folder the same directory, no log
  // directory, offline, no own DNS, system proxies ignored, file names as descriptions.
  explicit Preferences(std::filesystem::path path);

  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& master_dir() const { return master_dir_; }
  const std::string& log_dir() const { return log_dir_; }
  bool offline_mode() const { return offline_mode_; }
  bool use_custom_dns() const { return use_custom_dns_; }
  bool ignore_system_proxy() const { return ignore_system_proxy_; }
  bool filename_as_desc() const { return filename_as_desc_; }
  const config::Layout& layout() const { return layout_; }

  void set_use_custom_dns(bool on) { use_custom_dns_ = on; }
  void set_ignore_system_proxy(bool on) { ignore_system_proxy_ = on; }
  void set_filename_as_desc(bool on) { filename_as_desc_ = on; }
  void set_offline_mode(bool on) { offline_mode_ = on; }
  void set_master_dir(std::filesystem::path dir) { master_dir_ = std::move(dir); }
  void set_log_dir(std::string dir) { log_dir_ = std::move(dir); }
  void set_layout(config::Layout layout) { layout_ = std::move(layout); }

  // Applies the front end's partial preferences: offline_mode, filename_as_desc, master_dir,
  // log_dir and, inside "layout", show_sidebar, show_inspector, sidebar_width, inspector_width,
  // pin_cell_zoom_factor and "layout" (the mode). A member that is absent or of another JSON type
  // leaves its field; integers count from 0 to 2^63-1. Everything else is ignored.
  void merge(json::Value value);

  // The tree of "/settings/preferences": the eight fields by name, paths as strings. Fails when
  // a path is not valid UTF-8.
  json::Result<json::Value> to_json() const;

  bool operator==(const Preferences&) const = default;

 private:
  std::filesystem::path path_;
  std::filesystem::path master_dir_;
  std::string log_dir_;
  bool offline_mode_ = true;
  bool use_custom_dns_ = false;
  bool ignore_system_proxy_ = true;
  bool filename_as_desc_ = true;
  config::Layout layout_;
};

}  // namespace tuvel_library
