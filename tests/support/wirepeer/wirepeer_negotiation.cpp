/*
 * Turns an interface description into the text bodies of the negotiate and interface messages, and
 * parses such bodies back. The writers emit each array with a count taken from its table, and the
 * parsers check that count against the elements found. A parser builds its result in a local value
 * and returns it only at the end, so a refused body yields a reason and no partial result. The
 * lookups on a parsed announcement then translate names into the other side's ids and field
 * numbers.
 */
#include "wirepeer_negotiation.h"

#include "wirepeer_ascii.h"

namespace wirepeer {

namespace {

// Lets a parser give its reason and return empty in one statement; a null error pointer just drops
// the reason.
template <typename T>
std::optional<T> refuse(std::string* error, const std::string& why) {
  if (error) *error = why;
  return std::nullopt;
}

// The named counted array of a parsed body; null and a reason when it is
// missing, not an array, or its count disagrees with its elements.
const AsciiValue* countedArray(const AsciiValue& body, std::string_view name, std::string* why) {
  const AsciiValue* array = body.field(name);
  if (!array || array->kind != AsciiValue::Kind::Array) {
    *why = "no array " + std::string(name);
    return nullptr;
  }
  // An array written without a count is refused as well, with the same reason as a wrong count.
  if (!array->count || *array->count != array->items.size()) {
    *why = "array " + std::string(name) + " has a count that disagrees with its elements";
    return nullptr;
  }
  return array;
}

}  // namespace

// A row without an id at index 3 gets 3, while a row with id 40 gets 40 wherever it stands. The
// index must be within the table. Handler lookup in the peer uses the same rule, so announced and
// accepted ids agree.
int32_t rowId(const std::vector<MessageRow>& rows, size_t index) {
  return rows[index].id.value_or(static_cast<int32_t>(index));
}

const AnnouncedMessage* Announcement::message(std::string_view name) const {
  for (const AnnouncedMessage& m : msgs) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

// With a repeated name the lowest index wins.
int32_t Announcement::fieldNumber(std::string_view name) const {
  for (size_t i = 0; i < tags.size(); ++i) {
    if (tags[i] == name) return static_cast<int32_t>(i);
  }
  return -1;
}

std::string negotiateBody(const Interface& iface) {
  AsciiWriter w;
  w.putWord("name", iface.sideName).putString("vstamp", iface.vstamp).putInt("flags", iface.flags);
  w.beginArray("tags", static_cast<uint32_t>(iface.tags.size()));
  for (const std::string& tag : iface.tags) w.token(tag);
  w.endArray().beginArray("msgs", static_cast<uint32_t>(iface.receives.size()));
  for (size_t i = 0; i < iface.receives.size(); ++i) {
    const MessageRow& row = iface.receives[i];
    // Ids are written unsigned, so -1 becomes 4294967295; the cast in parseNegotiate turns that
    // value back into -1.
    w.beginStructElement()
        .putInt("id", static_cast<uint32_t>(rowId(iface.receives, i)))
        .putWord("name", row.name)
        .putInt("flags", row.flags)
        .endStruct();
  }
  w.endArray();
  return w.text();
}

std::optional<Announcement> parseNegotiate(std::string_view text, std::string* error) {
  const AsciiBody body = parseAscii(text);
  if (!body.ok()) return refuse<Announcement>(error, body.error);
  Announcement out;
  const std::optional<std::string> name = body.word("name");
  const std::optional<std::string> vstamp = body.string("vstamp");
  const std::optional<uint32_t> flags = body.u32("flags");
  if (!name || !vstamp || !flags) return refuse<Announcement>(error, "name, vstamp or flags missing");
  out.name = *name;
  out.vstamp = *vstamp;
  out.flags = *flags;
  std::string why;
  const AsciiValue* tags = countedArray(body, "tags", &why);
  // The second array is looked up only if the first passed, so why keeps the first failure and one
  // null check covers both.
  const AsciiValue* msgs = tags ? countedArray(body, "msgs", &why) : nullptr;
  if (!msgs) return refuse<Announcement>(error, why);
  for (const AsciiItem& tag : tags->items) out.tags.push_back(tag.value.text);
  for (const AsciiItem& item : msgs->items) {
    const std::optional<uint32_t> id = item.value.u32("id");
    const std::optional<std::string> rowName = item.value.word("name");
    const std::optional<uint32_t> rowFlags = item.value.u32("flags");
    if (item.value.kind != AsciiValue::Kind::Record || !id || !rowName || !rowFlags) {
      return refuse<Announcement>(error, "a msgs record lacks id, name or flags");
    }
    // The lookups above find the required fields but would overlook a stray unnamed item, so the
    // items are walked once more.
    for (const AsciiItem& field : item.value.items) {
      if (!field.named) return refuse<Announcement>(error, "a msgs record holds an item that is no field");
    }
    out.msgs.push_back(AnnouncedMessage{static_cast<int32_t>(*id), *rowName, *rowFlags});
  }
  return out;
}

std::string interfaceReplyBody(const Interface& iface) {
  AsciiWriter w;
  w.beginArray("msgs", static_cast<uint32_t>(iface.receives.size()));
  for (const MessageRow& row : iface.receives) {
    w.beginStructElement().putWord("name", row.name).putRawString("fmt", row.format).endStruct();
  }
  w.endArray();
  return w.text();
}

std::optional<std::vector<InterfaceEntry>> parseInterfaceReply(std::string_view text, std::string* error) {
  using Entries = std::vector<InterfaceEntry>;
  const AsciiBody body = parseAscii(text);
  if (!body.ok()) return refuse<Entries>(error, body.error);
  std::string why;
  const AsciiValue* msgs = countedArray(body, "msgs", &why);
  if (!msgs) return refuse<Entries>(error, why);
  Entries out;
  for (const AsciiItem& item : msgs->items) {
    const std::optional<std::string> name = item.value.word("name");
    const AsciiValue* fmt = item.value.field("fmt");
    // The raw form is taken below, to match putRawString in interfaceReplyBody, so the format
    // comes back as it was written.
    if (!name || !fmt || fmt->kind != AsciiValue::Kind::String) {
      return refuse<Entries>(error, "a msgs record lacks name or fmt");
    }
    out.push_back(InterfaceEntry{*name, fmt->raw});
  }
  return out;
}

}  // namespace wirepeer
