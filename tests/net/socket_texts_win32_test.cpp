// The texts of Winsock error codes: the system's own, and where the system
// has none (Wine has none for most) the names POSIX gives the common codes,
// so that a failed request reads the same on every system.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <string>

#include "net/net_platform.h"
#include "pelikram/net/os_sockets_internal.h"

namespace {

TEST(SocketErrorTexts, CommonCodesReadAsOnPosixWhereTheSystemHasNoText) {
  for (int code : {WSAECONNREFUSED, WSAECONNRESET, WSAECONNABORTED, WSAEAFNOSUPPORT, WSAENETDOWN,
                   WSAENETUNREACH, WSAEHOSTUNREACH, WSAEADDRINUSE, WSAEWOULDBLOCK, WSAENOTCONN,
                   WSAHOST_NOT_FOUND, WSATRY_AGAIN}) {
    const std::string text = pk::socket_error_text(code);
    EXPECT_EQ(text, pk_test::system_socket_text(code));
    EXPECT_NE(text, "error " + std::to_string(code));
  }
  EXPECT_EQ(std::string(pk::socket_error_text(ETIMEDOUT)), "Connection timed out");
  EXPECT_EQ(std::string(pk::socket_error_text(123456)), pk_test::system_socket_text(123456));
}

}  // namespace
