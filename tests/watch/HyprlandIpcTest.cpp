// Hyprland's active window: the reply's reading, and one request over a socket that
// answers as Hyprland does (one request a connection, closed after the reply). No Hyprland
// runs here; the socket stands in for it.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/desktop/wayland/HyprlandIpc.hpp"
#include "support/Run.hpp"

namespace tunelark::platform::wayland {
namespace {

// Literal replies go straight through the parser, while the socket tests run the real client
// against a small server thread. That thread stores the request it read, and joining it is what
// makes the stored text ready for the test to look at. A fake that is listening needs one
// connection before it can be destroyed, because its destructor waits for a thread that sits in
// accept until a client comes. The last test steers the socket lookup through environment
// variables, which belong to the whole process.
struct ReplyCase {
  const char* name;
  const char* json;
  std::optional<SwayView> expected;
};

class HyprlandReplyTest : public testing::TestWithParam<ReplyCase> {};

TEST_P(HyprlandReplyTest, ReadsTheActiveWindow) {
  const auto view = parseHyprlandActiveWindow(GetParam().json);
  ASSERT_EQ(view.has_value(), GetParam().expected.has_value());
  // Both sides agree on presence by now, so no view here means a refusal was expected, and there
  // are no fields to compare.
  if (!view) return;
  EXPECT_EQ(view->pid, GetParam().expected->pid);
  EXPECT_EQ(view->appId, GetParam().expected->appId);
  EXPECT_EQ(view->title, GetParam().expected->title);
  EXPECT_TRUE(view->focused);
}

// A missing title is read as an empty one, but a missing or unusable pid refuses the whole reply.
// 4294967296 is 2^32: cut to 32 bits it would become 0, so it has to be rejected by range and not
// narrowed.
INSTANTIATE_TEST_SUITE_P(
    Replies, HyprlandReplyTest,
    testing::Values(
        ReplyCase{"window",
                  R"({"address":"0x5a1","mapped":true,"at":[0,0],"size":[1920,1080],)"
                  R"("class":"mpv","title":"film.mkv","pid":4242,"fullscreen":2})",
                  SwayView{4242, "mpv", "film.mkv", true}},
        ReplyCase{"without_title", R"({"class":"foot","pid":7})", SwayView{7, "foot", "", true}},
        ReplyCase{"nothing_active", "{}", std::nullopt},
        ReplyCase{"pid_out_of_range", R"({"class":"foot","pid":4294967296})", std::nullopt},
        ReplyCase{"pid_not_a_number", R"({"class":"foot","pid":"7"})", std::nullopt},
        ReplyCase{"not_an_object", R"([{"class":"foot","pid":7}])", std::nullopt},
        ReplyCase{"plain_text_error", "unknown request", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A socket at `path` that takes one connection, reads one request and, unless silent,
// answers `reply` and closes.
class FakeHyprland {
 public:
  // Binding and listening happen on the caller's thread, so a client may connect as soon as the
  // constructor returns; the connection queues until the server thread accepts it.
  FakeHyprland(const std::filesystem::path& path, std::string reply, bool silent = false)
      : fd_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The struct starts zeroed and the last byte is never written, so the path stays
    // null-terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd_, 1) != 0) {
      ADD_FAILURE() << "cannot listen at " << path;
      // No thread has started here, so the joinable checks elsewhere skip the join.
      return;
    }
    // The reply moves into the thread, since the parameter ends with the constructor. The thread
    // also holds this object's address, so the object must stay in place until the join.
    server_ = std::thread([this, reply = std::move(reply), silent] {
      const int peer = accept(fd_, nullptr, nullptr);
      if (peer < 0) return;
      char buffer[256];
      const ssize_t got = read(peer, buffer, sizeof buffer);
      if (got > 0) request_.assign(buffer, static_cast<std::size_t>(got));
      if (silent) {
        // The client gets no byte for 2.5 s and then a closed connection; either way it has no
        // reply to read.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
      } else if (write(peer, reply.data(), reply.size()) < 0) {
        ADD_FAILURE() << "cannot answer";
      }
      close(peer);
    });
  }
  ~FakeHyprland() {
    // Joined before the descriptor is closed, because the thread still uses it in accept.
    if (server_.joinable()) server_.join();
    close(fd_);
  }
  // The request received; read after the exchange.
  const std::string& request() {
    // The join orders the thread's write before this read. A second call, or the destructor
    // afterwards, finds nothing left to join.
    if (server_.joinable()) server_.join();
    return request_;
  }

 private:
  int fd_;
  std::thread server_;
  std::string request_;
};

TEST(HyprlandIpcTest, AsksForTheActiveWindowAndReadsTheReplyToItsEnd) {
  test::TempFolder folder;
  const auto path = folder.path() / ".socket.sock";
  // Longer than one read, so that a reader stopping early fails.
  const std::string title(20000, 't');
  FakeHyprland hyprland(path, R"({"class":"mpv","title":")" + title + R"(","pid":99})");
  const auto view = hyprlandActiveWindow(path.string());
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->pid, 99);
  EXPECT_EQ(view->title, title);
  EXPECT_EQ(hyprland.request(), "j/activewindow");
}

TEST(HyprlandIpcTest, SilentOrAbsentSocketGivesNone) {
  test::TempFolder folder;
  const auto path = folder.path() / ".socket.sock";
  // This call has to precede the fake, whose constructor creates the socket at the same path.
  EXPECT_FALSE(hyprlandActiveWindow(path.string()).has_value());
  FakeHyprland silent(path, {}, true);
  EXPECT_FALSE(hyprlandActiveWindow(path.string()).has_value());
}

TEST(HyprlandIpcTest, SocketOfTheNamedInstanceNewPlaceFirst) {
  test::TempFolder runtime;
  // The process id keeps the signature from matching an instance folder outside this test's own
  // runtime folder.
  const std::string signature = "abc_123_" + std::to_string(getpid());
  const auto folder = runtime.path() / "hypr" / signature;
  std::filesystem::create_directories(folder);
  setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  unsetenv("HYPRLAND_INSTANCE_SIGNATURE");
  EXPECT_EQ(hyprlandSocket(), "");
  setenv("HYPRLAND_INSTANCE_SIGNATURE", signature.c_str(), 1);
  // The variable and the folder both exist by now; only the socket file is missing, and that alone
  // must give an empty path.
  EXPECT_EQ(hyprlandSocket(), "") << "no socket yet";
  {
    FakeHyprland hyprland(folder / ".socket.sock", "{}");
    EXPECT_EQ(hyprlandSocket(), (folder / ".socket.sock").string());
    // Let it go: it waits for one connection.
    hyprlandActiveWindow(hyprlandSocket());
  }
  // The signature becomes part of a path, so one that climbs out of the hypr folder must give no
  // socket.
  setenv("HYPRLAND_INSTANCE_SIGNATURE", "../escape", 1);
  EXPECT_EQ(hyprlandSocket(), "");
  unsetenv("HYPRLAND_INSTANCE_SIGNATURE");
}

}  // namespace
}  // namespace tunelark::platform::wayland
