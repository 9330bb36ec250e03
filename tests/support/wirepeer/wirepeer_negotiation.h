#pragma once
// The negotiation control messages (type 12, ascii bodies):
//   id 1 CTL_MID_NEGOTIATE, one-way: name (word), vstamp (string), flags
//        (number), tags (counted array of words: the field-name table),
//        msgs (counted array of records { id name flags }: the messages this
//        side receives);
//   id 2 CTL_MID_INTERFACE, a request with an empty body; its reply holds
//        msgs (counted array of records { name fmt }, fmt a raw string);
//   id 3 CTL_MID_SYNC, one-way, empty body.
// After an announcement each side sends its messages under the ids the
// other side announced (-1 for one the other side does not receive) and
// finds the other side's fields under the numbers it announced.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wirepeer {

struct MessageRow {
  MessageRow(std::string name, uint32_t flags = 0, std::string format = "", std::optional<int32_t> id = std::nullopt)
      : name(std::move(name)), flags(flags), format(std::move(format)), id(id) {}

  std::string name;
  uint32_t flags = 0;
  std::string format;         // field-format string, carried as text only
  std::optional<int32_t> id;  // the id announced for the row; its index when empty
};

// One side's description of its interface. Tables are announced in the
// order given, so a test can announce them sorted (as every real side does)
// or not.
struct Interface {
  std::string sideName;
  std::string vstamp = "1";
  uint32_t flags = 0;             // bit 0: accepts messages it does not know by id
  std::vector<std::string> tags;  // field names; a field's number is its index
  std::vector<MessageRow> receives;
  std::vector<MessageRow> sends;
};

int32_t rowId(const std::vector<MessageRow>& rows, size_t index);

struct AnnouncedMessage {
  int32_t id = 0;
  std::string name;
  uint32_t flags = 0;
};

struct Announcement {
  std::string name;
  std::string vstamp;
  uint32_t flags = 0;
  std::vector<std::string> tags;
  std::vector<AnnouncedMessage> msgs;

  // The announced row of that name, or null.
  const AnnouncedMessage* message(std::string_view name) const;
  // The announcer's field number for the name, or -1.
  int32_t fieldNumber(std::string_view name) const;
};

struct InterfaceEntry {
  std::string name;
  std::string format;
};

std::string negotiateBody(const Interface& iface);
// Strict: every field present, counts equal to the elements, records of
// fields alone; nullopt and a
// reason otherwise.
std::optional<Announcement> parseNegotiate(std::string_view text, std::string* error);

std::string interfaceReplyBody(const Interface& iface);
std::optional<std::vector<InterfaceEntry>> parseInterfaceReply(std::string_view text, std::string* error);

}  // namespace wirepeer
