/*
 * Turns flags and 64-bit target addresses into ascii body fields and labelled log text. An address
 * travels as one number but lives in GAdr as two 32-bit words, so the named readers and writers
 * open the field, pass the number through AddressField, and close the field again.
 */
#include "flashdriver_fields.h"

namespace {

// The high word is widened before the shift, which would otherwise overflow 32 bits: high 0x1 and
// low 0x20 give 0x100000020.
uint64_t wideOf(const GAdr& address) { return static_cast<uint64_t>(address.high) << 32 | address.low; }

void endField(STPLog& log, bool more) {
  if (more) log.append(", ");
}

void beginField(STPLog& log, const char* name) {
  log.append(name);
  log.append(":");
}

}  // namespace

void AddressField::print(STPLog& log, const GAdr& address) { log.appendf("%.8x%.8x", address.high, address.low); }

void AddressField::encodeAscii(STPMessage& m, const GAdr& address) { asciiPutInt64Element(m, wideOf(address)); }

GAdr AddressField::decodeAscii(STPIncomingMessage& m) {
  GAdr address;
  gadr_from_u64(&address, asciiParseInt64(m));
  return address;
}

uint8_t asciiGetFlag(STPIncomingMessage& m, const char* name) { return asciiGetInt(m, name) != 0 ? 1 : 0; }

GAdr asciiGetAddress(STPIncomingMessage& m, const char* name) {
  // Entering fills saved and leaving takes it back, so the two calls must stay paired around the
  // read.
  const char* saved = nullptr;
  asciiEnterStruct(m, saved, name);
  const GAdr address = AddressField::decodeAscii(m);
  asciiLeaveStruct(m, saved);
  return address;
}

void asciiPutAddress(STPMessage& m, const char* name, const GAdr& address) {
  asciiBeginStruct(m, name);
  AddressField::encodeAscii(m, address);
  asciiEndStruct(m);
}

void logNumField(STPLog& log, const char* name, uint32_t value, bool more) {
  beginField(log, name);
  // The hex appenders take more themselves, so endField is not called here.
  log.appendHex32(value, more);
}

void logLnumField(STPLog& log, const char* name, uint64_t value, bool more) {
  beginField(log, name);
  log.appendHex64(value, more);
}

void logStrField(STPLog& log, const char* name, const char* text, bool more) {
  beginField(log, name);
  log.append("\"");
  log.append(text);
  log.append("\"");
  endField(log, more);
}

void logAddressField(STPLog& log, const char* name, const GAdr& address, bool more) {
  beginField(log, name);
  AddressField::print(log, address);
  endField(log, more);
}
