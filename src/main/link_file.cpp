// Decoding the link file: a YAML list of records with the keys `text` and
// `url`, read by the reader in src/yaml.
#include "main/link_file.h"

#include <utility>
#include <vector>

#include "yaml/decoder.h"

namespace linkpage {

namespace {

// The names of the three target types as type errors show them.
constexpr std::string_view kLinkListType = "LinkList";
constexpr std::string_view kLinkType = "urlmap";
constexpr std::string_view kTextType = "string";

// Field order of a decoded record: Text, then Url.
const yaml::RecordShape& LinkShape() {
  static const yaml::RecordShape shape{{"text", "url"}, kLinkListType, kLinkType, kTextType};
  return shape;
}

}  // namespace

base::Error DecodeLinks(std::string_view bytes, LinkList& out) {
  std::vector<yaml::Record> records;
  if (base::Error err = yaml::DecodeRecords(bytes, LinkShape(), records)) return err;
  out.clear();
  out.reserve(records.size());
  for (yaml::Record& r : records) out.push_back(urlmap{std::move(r[0]), std::move(r[1])});
  return {};
}

}  // namespace linkpage
