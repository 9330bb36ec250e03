// Every row of both message tables, in both directions, through the
// generated code: each stub's request body must be what the independent
// peer writes for the request fields of the row's format string, with the
// values the stub was given, and the reply that the peer writes for the
// reply fields must reach the stub's outputs; each handler slot must get
// the request fields that the peer wrote, and its reply body must be what
// the peer writes for the reply fields. The service's endpoint and the
// host's mirror are both checked, so that every one of the 72 rows is
// encoded and decoded on each side.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "flashdriver_test_endpoints.h"

namespace {

using flash_test::ClientWithPeer;
using flash_test::fieldsText;
using flash_test::FormatField;
using flash_test::kPeerLimit;
using flash_test::Maker;
using flash_test::planValues;
using flash_test::Record;
using flash_test::replyFields;
using flash_test::requestFields;
using flash_test::sameThroughWidth;
using flash_test::ServerWithPeer;
using flash_test::Value;

// One signature for all stubs of an endpoint class. Their own parameter lists differ, so without
// this they could not share a vector.
template <class E>
using StubRun = std::function<void(E&, Maker&, Record&, STPStatus&)>;

// The parameter types are deduced from the member pointer, so a row names only its stub, and a
// changed signature needs no edit in the lists.
template <class E, class... P>
StubRun<E> runner(void (E::*stub)(P...)) {
  // The member pointer is captured by value because the closure outlives this call. It is kept in
  // a static list until the tests run.
  return [stub](E& endpoint, Maker& maker, Record& record, STPStatus& status) {
    // Afterwards the record holds the arguments the stub was given as inputs and what it handed
    // back as outputs. checkStub compares the first with the request on the wire and the second
    // with the reply.
    flash_test::callStub(endpoint, stub, maker, record, status);
  };
}

template <class E>
struct StubRow {
  // Compared with the table's name before the stub is run, so a row in the wrong place is reported
  // as such and not as a strange wire error.
  const char* name;
  StubRun<E> run;
};

// The stubs in the order of their tables.
const std::vector<StubRow<FlashDriver_server_Impl>> kServerStubs = {
    {"bank_clear", runner(&FlashDriver_server_Impl::send_bank_clear)},
    {"block_erase_elapsed_s", runner(&FlashDriver_server_Impl::send_block_erase_elapsed_s)},
    {"block_touched", runner(&FlashDriver_server_Impl::send_block_touched)},
    {"f2_block_address", runner(&FlashDriver_server_Impl::send_f2_block_address)},
    {"f2_block_count", runner(&FlashDriver_server_Impl::send_f2_block_count)},
    {"f2_block_offset", runner(&FlashDriver_server_Impl::send_f2_block_offset)},
    {"f2_block_size", runner(&FlashDriver_server_Impl::send_f2_block_size)},
    {"f2_block_valid", runner(&FlashDriver_server_Impl::send_f2_block_valid)},
    {"f2_device_size", runner(&FlashDriver_server_Impl::send_f2_device_size)},
    {"get_agent_start_addr", runner(&FlashDriver_server_Impl::send_get_agent_start_addr)},
    {"get_arch_info", runner(&FlashDriver_server_Impl::send_get_arch_info)},
    {"get_base_address", runner(&FlashDriver_server_Impl::send_get_base_address)},
    {"get_bi", runner(&FlashDriver_server_Impl::send_get_bi)},
    {"get_blank_map", runner(&FlashDriver_server_Impl::send_get_blank_map)},
    {"get_block_alignment", runner(&FlashDriver_server_Impl::send_get_block_alignment)},
    {"get_block_buffer", runner(&FlashDriver_server_Impl::send_get_block_buffer)},
    {"get_block_erase_timeout_s", runner(&FlashDriver_server_Impl::send_get_block_erase_timeout_s)},
    {"get_chip_bits", runner(&FlashDriver_server_Impl::send_get_chip_bits)},
    {"get_cpu_string", runner(&FlashDriver_server_Impl::send_get_cpu_string)},
    {"get_device_bits", runner(&FlashDriver_server_Impl::send_get_device_bits)},
    {"get_page_bytes", runner(&FlashDriver_server_Impl::send_get_page_bytes)},
    {"get_target_ram_bytes", runner(&FlashDriver_server_Impl::send_get_target_ram_bytes)},
    {"get_ti", runner(&FlashDriver_server_Impl::send_get_ti)},
    {"get_timed_block", runner(&FlashDriver_server_Impl::send_get_timed_block)},
    {"is_bank_setup", runner(&FlashDriver_server_Impl::send_is_bank_setup)},
    {"is_big_endian", runner(&FlashDriver_server_Impl::send_is_big_endian)},
    {"is_shadow_bank", runner(&FlashDriver_server_Impl::send_is_shadow_bank)},
    {"log_message", runner(&FlashDriver_server_Impl::send_log_message)},
    {"mark_bank_setup", runner(&FlashDriver_server_Impl::send_mark_bank_setup)},
    {"print_string", runner(&FlashDriver_server_Impl::send_print_string)},
    {"set_arch_info", runner(&FlashDriver_server_Impl::send_set_arch_info)},
    {"set_big_endian", runner(&FlashDriver_server_Impl::send_set_big_endian)},
    {"set_block_buffer", runner(&FlashDriver_server_Impl::send_set_block_buffer)},
    {"set_block_erase_timeout_s", runner(&FlashDriver_server_Impl::send_set_block_erase_timeout_s)},
    {"set_device_ports", runner(&FlashDriver_server_Impl::send_set_device_ports)},
    {"set_ebr", runner(&FlashDriver_server_Impl::send_set_ebr)},
    {"set_erased_val", runner(&FlashDriver_server_Impl::send_set_erased_val)},
    {"set_status_message", runner(&FlashDriver_server_Impl::send_set_status_message)},
    {"start_block_timer", runner(&FlashDriver_server_Impl::send_start_block_timer)},
    {"svc_flash_version", runner(&FlashDriver_server_Impl::send_svc_flash_version)},
    {"target_clear_bp", runner(&FlashDriver_server_Impl::send_target_clear_bp)},
    {"target_pad_addr32", runner(&FlashDriver_server_Impl::send_target_pad_addr32)},
    {"target_ptr_bits", runner(&FlashDriver_server_Impl::send_target_ptr_bits)},
    {"target_read", runner(&FlashDriver_server_Impl::send_target_read)},
    {"target_readarray8", runner(&FlashDriver_server_Impl::send_target_readarray8)},
    {"target_regread", runner(&FlashDriver_server_Impl::send_target_regread)},
    {"target_regwrite", runner(&FlashDriver_server_Impl::send_target_regwrite)},
    {"target_run", runner(&FlashDriver_server_Impl::send_target_run)},
    {"target_set_bp", runner(&FlashDriver_server_Impl::send_target_set_bp)},
    {"target_write", runner(&FlashDriver_server_Impl::send_target_write)},
    {"target_writearray16", runner(&FlashDriver_server_Impl::send_target_writearray16)},
    {"target_writearray32", runner(&FlashDriver_server_Impl::send_target_writearray32)},
    {"target_writearray8", runner(&FlashDriver_server_Impl::send_target_writearray8)},
    {"unlock_blocks_enabled", runner(&FlashDriver_server_Impl::send_unlock_blocks_enabled)},
};

// These 18 rows and the 54 above make up the 72. A row's position is also the message id that
// checkStub expects: block_crc, the third, has to go out with id 2.
const std::vector<StubRow<FlashDriver_client_Impl>> kClientStubs = {
    {"asynchronous_erase", runner(&FlashDriver_client_Impl::send_asynchronous_erase)},
    {"blank_map", runner(&FlashDriver_client_Impl::send_blank_map)},
    {"block_crc", runner(&FlashDriver_client_Impl::send_block_crc)},
    {"block_erase_done", runner(&FlashDriver_client_Impl::send_block_erase_done)},
    {"block_erased", runner(&FlashDriver_client_Impl::send_block_erased)},
    {"copy_to_flash", runner(&FlashDriver_client_Impl::send_copy_to_flash)},
    {"detect", runner(&FlashDriver_client_Impl::send_detect)},
    {"driver_valid", runner(&FlashDriver_client_Impl::send_driver_valid)},
    {"driver_version", runner(&FlashDriver_client_Impl::send_driver_version)},
    {"find_chip_in_db", runner(&FlashDriver_client_Impl::send_find_chip_in_db)},
    {"get_agent_size", runner(&FlashDriver_client_Impl::send_get_agent_size)},
    {"get_detect_rank", runner(&FlashDriver_client_Impl::send_get_detect_rank)},
    {"get_flash_type", runner(&FlashDriver_client_Impl::send_get_flash_type)},
    {"program_direct", runner(&FlashDriver_client_Impl::send_program_direct)},
    {"read_array", runner(&FlashDriver_client_Impl::send_read_array)},
    {"reset", runner(&FlashDriver_client_Impl::send_reset)},
    {"start_block_erase", runner(&FlashDriver_client_Impl::send_start_block_erase)},
    {"verify", runner(&FlashDriver_client_Impl::send_verify)},
};

// Shared by both directions: planned is what the peer wrote, decoded what the endpoint made of it,
// one value for each field of the format.
void expectSame(const std::vector<FormatField>& fields, const std::vector<Value>& planned,
                const std::vector<Value>& decoded) {
  // Both sizes are asserted because the loop indexes all three vectors by the fields' count. A
  // failed ASSERT leaves only this helper, and the caller goes on with its remaining checks.
  ASSERT_EQ(decoded.size(), fields.size());
  ASSERT_EQ(planned.size(), fields.size());
  for (size_t i = 0; i < fields.size(); ++i)
    EXPECT_PRED2(sameThroughWidth, planned[i], decoded[i]) << "field " << fields[i].name;
}

// A stub against the peer, which answers with planned reply values.
template <class Joined, class Impl>
void checkStub(const STPMessageDef& def, int32_t index, const StubRun<Impl>& run) {
  // Declared before the values that the handler below refers to, so the connection is destroyed
  // after them. The handler must therefore run only while the stub's call is in progress.
  Joined j;
  // Has to come before any message, since the id checked below rests on the rows the peer
  // announced.
  j.negotiate();
  // Both field lists come from the row's format string and not from the stub's parameters, so a
  // stub that disagrees with its format is caught.
  const std::vector<FormatField> request = requestFields(def.name, def.format);
  const std::vector<FormatField> reply = replyFields(def.name, def.format);
  int counter = 0;
  const std::vector<Value> planned = planValues(reply, counter);
  std::vector<wirepeer::Packet> seen;
  // The peer's side of the call. It keeps the request for the checks below and answers with the
  // planned values, which the stub then has to decode into its outputs.
  j.peer.handle(def.name, [&](const wirepeer::Packet& message, wirepeer::Packet* out) {
    // Stored before the ASSERT, which leaves only this lambda, so the number of requests seen is
    // right even if no reply packet was given.
    seen.push_back(message);
    ASSERT_NE(out, nullptr);
    wirepeer::AsciiWriter w;
    flash_test::writeFields(w, reply, planned);
    out->body = w.bytes();
  });

  Maker maker;
  Record record;
  STPStatus status;
  // The call blocks until the peer has answered, so the handler has run and the record is filled
  // when it returns.
  run(*j.endpoint, maker, record, status);

  EXPECT_TRUE(status.ok()) << status.text;
  // ASSERT, since seen[0] is read below. Exactly one also means that the request was not sent
  // twice.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header.type, STP_MSG_ASCII);
  EXPECT_EQ(seen[0].header.id, index);  // the peer announced its rows in table order
  // The flags are compared as a whole, so an extra bit fails the test as well as a missing one.
  EXPECT_EQ(seen[0].header.flags, STP_FLAG_REQUEST | STP_FLAG_BLOCKING_WAIT);
  // A request's text is the message's name, a space, then the fields. The expected fields are
  // built from the values the stub was really given, not from the planned ones, which belong to
  // the reply.
  EXPECT_EQ(std::string(seen[0].text()), std::string(def.name) + " " + fieldsText(request, record.inputs));
  expectSame(reply, planned, record.outputs);
  // The peer collects faults on its own, so this can fail even when all the values above agree.
  EXPECT_TRUE(j.peer.faults().empty());
}

// A request from the peer with planned values to the endpoint's slot.
template <class Joined>
void checkSlot(const STPMessageDef& def) {
  // The mirror image of checkStub: here the peer plans the request and the endpoint chooses the
  // reply. No stub list is needed, because the message's name leads to the slot.
  Joined j;
  j.negotiate();
  const std::vector<FormatField> request = requestFields(def.name, def.format);
  const std::vector<FormatField> reply = replyFields(def.name, def.format);
  int counter = 0;
  const std::vector<Value> planned = planValues(request, counter);
  wirepeer::AsciiWriter w;
  flash_test::writeFields(w, request, planned);
  wirepeer::Packet packet = j.peer.ascii(def.name, w);

  // Waits no longer than the limit, so a slot that never replies fails the test and does not hang
  // it.
  const std::optional<wirepeer::Packet> answer = j.peer.request(packet, kPeerLimit);
  // A reference into the endpoint's slot. The slot fills it while it handles the request, so it is
  // complete once the answer has come.
  const Record& record = j.endpoint->slot.record;

  // ASSERT, because the optional is dereferenced below.
  ASSERT_TRUE(answer.has_value());
  // Comparing the whole list shows that this slot was called, that it was called once, and that no
  // other was.
  EXPECT_EQ(j.endpoint->slot.calls, std::vector<std::string>{def.name});
  expectSame(request, planned, record.inputs);
  EXPECT_EQ(answer->header.type, STP_MSG_REPLY);
  // Unlike a request, a reply's text has no name in front. The expected fields come from the
  // values that the slot handed out.
  EXPECT_EQ(std::string(answer->text()), fieldsText(reply, record.outputs));
  EXPECT_TRUE(j.peer.faults().empty());
}

std::string rowName(const STPMessageDef* defs, size_t index) { return defs[index].name; }

// Four suites for two tables on two sides. Each row is tested once as a stub and once as a slot,
// which makes 144 tests for 72 rows.
class ServiceStubs : public ::testing::TestWithParam<size_t> {};
class ServiceSlots : public ::testing::TestWithParam<size_t> {};
class MirrorStubs : public ::testing::TestWithParam<size_t> {};
class MirrorSlots : public ::testing::TestWithParam<size_t> {};

TEST_P(ServiceStubs, WriteTheFormatsRequestFieldsAndReadItsReplyFields) {
  const size_t i = GetParam();
  // Stops before a stub is run against another row's format. The index itself relies on the list
  // being as long as the table, which RowLists checks.
  ASSERT_STREQ(kServerStubs[i].name, flashDriverSendDefs[i].name);
  checkStub<ServerWithPeer>(flashDriverSendDefs[i], static_cast<int32_t>(i), kServerStubs[i].run);
}

TEST_P(ServiceSlots, GetTheFormatsRequestFieldsAndWriteItsReplyFields) {
  checkSlot<ServerWithPeer>(flashDriverReceiveDefs[GetParam()]);
}

// The tables are named from the service's side, so the mirror uses them the other way round: it
// sends what the service receives.
TEST_P(MirrorStubs, WriteTheFormatsRequestFieldsAndReadItsReplyFields) {
  const size_t i = GetParam();
  ASSERT_STREQ(kClientStubs[i].name, flashDriverReceiveDefs[i].name);
  checkStub<ClientWithPeer>(flashDriverReceiveDefs[i], static_cast<int32_t>(i), kClientStubs[i].run);
}

TEST_P(MirrorSlots, GetTheFormatsRequestFieldsAndWriteItsReplyFields) {
  checkSlot<ClientWithPeer>(flashDriverSendDefs[GetParam()]);
}

// The range excludes its end and follows the table's own count, so a new row gets its tests
// without a change here.
INSTANTIATE_TEST_SUITE_P(Rows, ServiceStubs, ::testing::Range<size_t>(0, flashDriverSendCount),
                         [](const auto& info) { return rowName(flashDriverSendDefs, info.param); });
INSTANTIATE_TEST_SUITE_P(Rows, ServiceSlots, ::testing::Range<size_t>(0, flashDriverReceiveCount),
                         [](const auto& info) { return rowName(flashDriverReceiveDefs, info.param); });
INSTANTIATE_TEST_SUITE_P(Rows, MirrorStubs, ::testing::Range<size_t>(0, flashDriverReceiveCount),
                         [](const auto& info) { return rowName(flashDriverReceiveDefs, info.param); });
INSTANTIATE_TEST_SUITE_P(Rows, MirrorSlots, ::testing::Range<size_t>(0, flashDriverSendCount),
                         [](const auto& info) { return rowName(flashDriverSendDefs, info.param); });

// The ranges follow the tables, so a surplus row at the end of a list would never be run.
// Comparing the sizes catches that, as well as a list that is too short.
TEST(RowLists, CoverEveryRow) {
  EXPECT_EQ(kServerStubs.size(), static_cast<size_t>(flashDriverSendCount));
  EXPECT_EQ(kClientStubs.size(), static_cast<size_t>(flashDriverReceiveCount));
}

}  // namespace
