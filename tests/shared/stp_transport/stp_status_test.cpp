/*
 * Checks the status object that the transport's calls report through, and the texts made from
 * socket error numbers. A status starts as code 0 with an empty text and can be set, copied and
 * reset. For the errors one lookup gives a reason or null, and the write and read texts put their
 * own prefix before that reason or fall back to a general text.
 */
#include "stp_status.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Status, NewStatusIsOkWithTheEmptyText) {
  STPStatus s;
  EXPECT_EQ(s.code, 0);
  EXPECT_STREQ(s.text, "");
  EXPECT_TRUE(s.ok());
}

TEST(Status, CopyGoesToAnotherObjectOnly) {
  STPStatus own;
  own.set(STP_STATUS_CLOSED, STP_TEXT_READ_PEER_CLOSED);
  STPStatus caller;
  own.copyTo(&caller);
  EXPECT_EQ(caller.code, 5);
  EXPECT_STREQ(caller.text, "[handleRead]: peer has closed connection");
  // Copying onto itself and copying to null are both allowed and must leave the source as it was.
  own.copyTo(&own);
  own.copyTo(nullptr);
  EXPECT_EQ(own.code, 5);
  own.setOk();
  EXPECT_EQ(own.code, 0);
  EXPECT_STREQ(own.text, "");
}

// Every row of the reason table, written out by its number.
TEST(SocketReasons, EachNumberGivesItsReasonAfterBothPrefixes) {
  const struct {
    uint32_t error;
    const char* reason;
  } rows[] = {
      {10004, "Call cancelled"},
      {10013, "Cannot broadcast"},
      {10014, "Page fault"},
      {10022, "Socket is not bound"},
      {10036, "Call in progress"},
      {10038, "Not a valid socket"},
      {10040, "Too big for message-type socket"},
      {10045, "Operation not supported"},
      {10050, "Network subsystem has failed"},
      {10052, "Keep-alive failed"},
      {10053, "Virtual circuit terminated"},
      {10054, "Virtual circuit reset"},
      {10055, "No buffer space is available"},
      {10057, "Not connected"},
      {10058, "The socket has been shut down"},
      {10060, "Low-level timeout failure"},
      {10065, "Host unreachable"},
      {10093, "WSA not initialized"},
  };
  for (const auto& r : rows) {
    EXPECT_STREQ(stpSocketErrorReason(r.error), r.reason) << r.error;
    EXPECT_EQ(std::string(stpWriteErrorText(r.error)), std::string("[handleWrite]: ") + r.reason);
    EXPECT_EQ(std::string(stpReadErrorText(r.error)),
              std::string("[handleRead] read failed, closing connection, caused by: ") + r.reason);
  }
}

TEST(SocketReasons, NumbersOutsideTheTableGiveTheGeneralTexts) {
  // Zero, a small number, the largest value and gaps between rows, such as 10061 between 10060 and
  // 10065: the lookup must match exactly and not take the nearest row.
  for (uint32_t error : {0u, 10035u, 10061u, 10107u, 2u, 0xFFFFFFFFu}) {
    EXPECT_EQ(stpSocketErrorReason(error), nullptr) << error;
    EXPECT_STREQ(stpWriteErrorText(error), "[handleWrite]: write failed") << error;
    EXPECT_STREQ(stpReadErrorText(error), "[handleRead] read failed, closing connection, caused by: Unknown error type")
        << error;
  }
}

}  // namespace
