/*
 * Combines two filter lists under a separate rule for each kind, and takes filters out of a list
 * by equality.
 */
#include "core/library/add_filters.h"

#include <algorithm>

namespace tuvel_core::library::loader {

std::vector<Filter> add_filters(std::span<const Filter> current, std::span<const Filter> added) {
  std::vector<Filter> out(current.begin(), current.end());
  for (const Filter& filter : added) {
    switch (filter.kind()) {
      case Filter::Kind::Tag:
        if (std::find(out.begin(), out.end(), filter) == out.end()) out.push_back(filter);
        break;
      case Filter::Kind::Color:
        out.push_back(filter);
        break;
      case Filter::Kind::Keyword:
        // A new keyword replaces the old one, and an empty one only clears it: adding "cat" and
        // then "" leaves no keyword filter.
        std::erase_if(out, [](const Filter& f) { return f.kind() == Filter::Kind::Keyword; });
        if (!filter.text().empty()) out.push_back(filter);
        break;
    }
  }
  return out;
}

void del_filters(std::vector<Filter>& list, std::span<const Filter> removed) {
  std::erase_if(list, [&](const Filter& filter) {
    // Every equal entry goes, so a color that was added twice is gone after one removal.
    return std::find(removed.begin(), removed.end(), filter) != removed.end();
  });
}

}  // namespace tuvel_core::library::loader
