/*
 * Drives X11Clipboard through a real X server, with xclip, a second X11Clipboard, scripted
 * selection owners or hand-written xcb requestors at the other end. The fixture's tests share one
 * Xvfb server and so one CLIPBOARD selection, while each opens its own clipboard connection.
 * StalledRequestor and IncrReader show two ways to behave in an INCR transfer: the first leaves
 * the property in place, which stalls the owner, and the second deletes each value and so asks for
 * the next chunk. Several sizes and time limits in the checks are chosen around the constants in
 * the header, so changing those can change what a test proves.
 */
#include "platform/clipboard/X11Clipboard.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/input/XConnection.hpp"
#include "testing/Process.hpp"
#include "testing/Require.hpp"
#include "testing/SelectionPeer.hpp"
#include "testing/Wait.hpp"
#include "testing/XvfbServer.hpp"

namespace qx {
namespace {

using testing::SelectionPeer;
using testing::XvfbServer;
using Clock = std::chrono::steady_clock;

// Repeats a to z until n bytes are reached: n = 28 gives the alphabet followed by ab. The period
// of 26 divides neither 65536 nor 4096, so neighbouring chunks start at different letters and a
// swap shows in a comparison.
std::string bigText(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; s.size() < n; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

// gtest builds a new fixture object for each test, so clip and logs start fresh, while the static
// server is kept from the first test to the last.
class X11ClipboardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Leaves server null when Xvfb is not available; SetUp() tests for that before it uses the
    // pointer.
    if (XvfbServer::available()) server = std::make_unique<XvfbServer>();
  }
  static void TearDownTestSuite() { server.reset(); }
  void SetUp() override {
    QX_REQUIRE_OR_SKIP(server != nullptr, XvfbServer::unavailableReason());
    QX_REQUIRE_OR_SKIP(testing::findExecutable("xclip").has_value(), "xclip is not installed (package xclip)");
    clip = X11Clipboard::open(server->displayName(), [this](const std::string& line) { logs.push_back(line); });
    ASSERT_NE(clip, nullptr);
  }

  // xclip owning CLIPBOARD with text, in the foreground so that it is stopped by its PID.
  testing::ChildProcess xclipOwner(const std::string& text) {
    // The PID keeps test processes that run side by side apart. Within one process the same file
    // is written again for each new owner.
    const std::string file = ::testing::TempDir() + "/qx-clip-" + std::to_string(::getpid()) + ".txt";
    std::ofstream(file, std::ios::binary) << text;
    testing::ProcessOptions o;
    o.argv = {"xclip", "-selection", "clipboard", "-i", "-quiet", file};
    o.setEnv = {{"DISPLAY", server->displayName()}};
    return testing::ChildProcess::spawn(o);
  }

  static std::unique_ptr<XvfbServer> server;
  std::shared_ptr<X11Clipboard> clip;
  std::vector<std::string> logs;
};
std::unique_ptr<XvfbServer> X11ClipboardTest::server;

TEST_F(X11ClipboardTest, RoundTripsWithXclipBothWays) {
  // 262144 bytes are four times chunkBytes, so the last text takes the INCR path. The empty text
  // must come back as an empty string, not as nothing.
  const std::string texts[] = {"abc", "", "h\u00E9llo\n\u4E16\u754C", bigText(262144)};
  for (const auto& text : texts) {
    SCOPED_TRACE(text.size());
    clip->set(text);
    EXPECT_TRUE(clip->owned());
    const auto out = server->runTool({"xclip", "-selection", "clipboard", "-o"});  // our INCR for the big one
    ASSERT_TRUE(out.ok()) << out.describe();
    EXPECT_EQ(out.out.size(), text.size());
    // Compared as a bool so that a mismatch does not print a quarter of a megabyte; the size check
    // before it gives the readable detail.
    EXPECT_TRUE(out.out == text);

    // The added exclamation mark makes xclip's text differ from ours, so a get() that still
    // answers from the text set above cannot pass.
    auto owner = xclipOwner(text + "!");
    std::optional<std::string> got;
    // xclip takes the selection some time after it is spawned, and until then get() returns our
    // own text, so one call would not be enough.
    EXPECT_TRUE(testing::waitFor([&] {
      got = clip->get();
      return got == text + "!";
    }, std::chrono::seconds(3)));
    // get() answers with our own text while we own the selection, so having seen xclip's text
    // means the loss has already been heard.
    EXPECT_FALSE(clip->owned()) << "ownership passed to xclip";
    owner.stop();
  }
  // The big text also starts with abc, so a log line quoting the start of either text would be
  // caught.
  for (const auto& line : logs) EXPECT_EQ(line.find("abc"), std::string::npos) << "contents are never logged";
}

TEST_F(X11ClipboardTest, OffersExactlyItsTargets) {
  clip->set("caf\u00E9 \u20AC");
  const auto targets = server->runTool({"xclip", "-selection", "clipboard", "-o", "-t", "TARGETS"});
  ASSERT_TRUE(targets.ok()) << targets.describe();
  // The whole list is compared as xclip prints it, one name to a line, so adding or moving a
  // target in the owner means changing this string.
  EXPECT_EQ(targets.out, "TARGETS\nTIMESTAMP\nUTF8_STRING\nTEXT\ntext/plain;charset=utf-8\nSTRING\n");
  struct Case {
    const char* target;
    std::string expected;
  };
  // STRING is Latin-1: the accented e becomes the single byte E9, and the euro sign, which Latin-1
  // lacks, becomes a question mark. The other three targets carry the UTF-8 bytes unchanged.
  const Case cases[] = {{"UTF8_STRING", "caf\u00E9 \u20AC"}, {"TEXT", "caf\u00E9 \u20AC"},
                        {"text/plain;charset=utf-8", "caf\u00E9 \u20AC"}, {"STRING", "caf\xE9 ?"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const auto r = server->runTool({"xclip", "-selection", "clipboard", "-o", "-t", c.target});
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_EQ(r.out, c.expected);
  }
  const auto refused = server->runTool({"xclip", "-selection", "clipboard", "-o", "-t", "image/png"});
  // xclip may fail or may succeed without output; only success with bytes would mean that an
  // unoffered target was served.
  EXPECT_FALSE(refused.ok() && !refused.out.empty());
}

TEST_F(X11ClipboardTest, ReadsAnotherClipboardByIncr) {
  // A second instance has a connection of its own, so to the server it is another client although
  // both live in this process.
  auto other = X11Clipboard::open(server->displayName());
  ASSERT_NE(other, nullptr);
  // 262151 bytes make four full chunks of 65536 and a last one of 7, so the end does not fall on a
  // chunk boundary.
  const std::string text = bigText(262144 + 7);
  other->set(text);
  EXPECT_TRUE(clip->get() == text);
  EXPECT_TRUE(other->get() == text) << "the owner answers itself";
  clip->set("short");
  EXPECT_EQ(other->get(), "short");
  // The get() just before returned the text of clip, so other must already know that it lost the
  // selection.
  EXPECT_FALSE(other->owned());
}

TEST_F(X11ClipboardTest, ForeignOwners) {
  // Each character takes three bytes, and 4194304 is 3 * 1398101 + 1, so the text ends at 4194303
  // bytes without a split character.
  std::string fourMiB;
  while (fourMiB.size() + 3 <= (4u << 20)) fourMiB += "\u65E5";
  struct Case {
    const char* name;
    // Filled by position in the cases: type, text, chunk size, then two flags, the first set in
    // the stalling cases and the second in the silent one.
    SelectionPeer::Options options;
    std::optional<std::string> expected;
  };
  // In the 4 MiB case the cap is 1048576 bytes. 349525 whole characters make 1048575, so the
  // result stays one byte below the cap instead of ending inside a character.
  const Case cases[] = {
      {"plain UTF-8", {SelectionPeer::Type::utf8, "h\u00E9", 0, false, false}, "h\u00E9"},
      {"silent", {SelectionPeer::Type::utf8, "x", 0, false, true}, std::nullopt},
      {"stalls after the first chunk", {SelectionPeer::Type::utf8, bigText(300000), 65536, true, false}, std::nullopt},
      {"INCR in small chunks", {SelectionPeer::Type::utf8, bigText(100000), 4096, false, false}, bigText(100000)},
      {"4 MiB: the first MiB at a character boundary",
       {SelectionPeer::Type::utf8, fourMiB, 65535 * 3, false, false},
       fourMiB.substr(0, ((1u << 20) / 3) * 3)},
      {"invalid UTF-8 is handed on as bytes", {SelectionPeer::Type::utf8, "a\xFF" "b", 0, false, false}, "a\xFF" "b"},
      {"STRING is Latin-1", {SelectionPeer::Type::string, "caf\xE9", 0, false, false}, "caf\u00E9"},
      {"COMPOUND_TEXT only", {SelectionPeer::Type::compoundText, "abc", 0, false, false}, std::nullopt},
      {"empty", {SelectionPeer::Type::utf8, "", 0, false, false}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The peer lives for one round. It has to own the selection when its constructor returns,
    // because get() follows at once.
    SelectionPeer peer(server->displayName(), c.options);
    const auto start = Clock::now();
    const auto got = clip->get();
    const auto took = Clock::now() - start;
    EXPECT_EQ(got.has_value(), c.expected.has_value());
    if (got && c.expected) {
      EXPECT_EQ(got->size(), c.expected->size());
      EXPECT_TRUE(*got == *c.expected);
    }
    // One second is twice readTimeout: the silent and the stalled owner may use up their 500 ms,
    // but a read that waited out the deadline twice would fail.
    EXPECT_LT(took, std::chrono::seconds(1));
    // Shows that the peer was really asked, which matters most in the cases that expect nothing.
    EXPECT_GE(peer.requests(), 1u);
  }
  // With no owner at all: nothing, at once.
  const auto start = Clock::now();
  EXPECT_EQ(clip->get(), std::nullopt);
  // 400 ms is below readTimeout, so a read that waits for its deadline although nobody owns the
  // selection fails here.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(400));
}

TEST_F(X11ClipboardTest, AStalledTransferThatResumesLaterLeavesANewerReadAlone) {
  SelectionPeer stalled(server->displayName(), {SelectionPeer::Type::utf8, std::string(300000, 'A'), 65536, true, false});
  // This read runs into its deadline, leaving the first owner with an unfinished transfer towards
  // our connection.
  EXPECT_EQ(clip->get(), std::nullopt);
  ASSERT_EQ(stalled.chunksSent(), 1u);

  // The next owner stalls too, mid-transfer of the newer read; then the first one goes on.
  const std::string text(100000, 'b');
  // Letter and length differ from the first owner's text, so a late chunk of A mixed into the
  // newer read would show.
  SelectionPeer next(server->displayName(), {SelectionPeer::Type::utf8, text, 4096, true, false});
  std::optional<std::string> got;
  // get() blocks until the transfer ends, so it runs on a thread of its own while this one steers
  // both owners. got is not touched here until join() has returned.
  std::thread reading([&] { got = clip->get(); });
  // The newer read must be under way before the old owner goes on, and its 500 ms are already
  // running, so the waits from here on are short.
  EXPECT_TRUE(testing::waitFor([&] { return next.chunksSent() >= 1; }, std::chrono::milliseconds(400)));
  stalled.resume();
  // A second chunk proves that the old transfer really went on while the newer read was still
  // open.
  EXPECT_TRUE(testing::waitFor([&] { return stalled.chunksSent() >= 2; }, std::chrono::milliseconds(200)));
  // Gives the clipboard's thread time to see the late chunk before the newer transfer continues.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  next.resume();
  reading.join();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->size(), text.size());
  EXPECT_TRUE(*got == text);
  // One more full read shows that neither transfer left anything behind that disturbs the next.
  EXPECT_TRUE(clip->get() == text);
}

// A client that asks for our text and then does nothing more: an INCR transfer to it stays
// open until its window goes.
struct StalledRequestor {
  xcb_connection_t* c;
  xcb_window_t window;
  explicit StalledRequestor(const std::string& display) {
    c = xconn::connect(display);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    window = xcb_generate_id(c);
    // IncrReader builds on this window and learns of new chunks from these events; request()
    // merely drains them.
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // The window is never mapped. It serves as a place for properties and as an address for
    // events, so a 1 by 1 input-only one is enough.
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  }
  // Closing the connection makes the server destroy the window as well, so destroyWindow() is not
  // needed for cleaning up.
  ~StalledRequestor() { xcb_disconnect(c); }
  // The zero argument creates the atom when it does not exist yet. Atoms belong to the server, so
  // the number compares equal to the one other clients use.
  xcb_atom_t atom(const char* name) {
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r->atom;
    std::free(r);
    return a;
  }
  // The type of what the owner put on our property: INCR, UTF8_STRING, or None when refused.
  xcb_atom_t request() {
    const xcb_atom_t property = atom("QX_TEST_PROP");
    xcb_convert_selection(c, window, atom("CLIPBOARD"), atom("UTF8_STRING"), property, XCB_CURRENT_TIME);
    xcb_flush(c);
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (Clock::now() < deadline) {
      while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
        // The top bit marks events sent by another client, as the owner's SelectionNotify is;
        // without the mask it would never match.
        if ((e->response_type & 0x7f) == XCB_SELECTION_NOTIFY) {
          const xcb_atom_t got = reinterpret_cast<xcb_selection_notify_event_t*>(e)->property;
          std::free(e);
          if (got == XCB_ATOM_NONE) return XCB_ATOM_NONE;
          // Asks for one 4-byte unit, since just the type is wanted, and does not delete. In INCR
          // the deletion asks for the next chunk, so leaving the property in place is what keeps
          // the transfer open.
          auto* r = xcb_get_property_reply(c, xcb_get_property(c, 0, window, got, XCB_GET_PROPERTY_TYPE_ANY, 0, 1), nullptr);
          const xcb_atom_t type = r != nullptr ? r->type : xcb_atom_t{XCB_ATOM_NONE};
          std::free(r);
          return type;
        }
        std::free(e);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The caller cannot tell a timeout of two seconds from a refusal: both give None.
    return XCB_ATOM_NONE;
  }
  void destroyWindow() {
    xcb_destroy_window(c, window);
    // The focus query serves as a round trip: once its reply is there, the server has also handled
    // the destroy request sent before it. The reply is freed unread.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  }
};

TEST_F(X11ClipboardTest, AtMostEightIncrSendsAndVanishedRequestorsAreDropped) {
  clip->set(bigText(200000));
  std::vector<std::unique_ptr<StalledRequestor>> stalled;
  // Eight is maxTransfers. The requestors stay in the vector because destroying one would close
  // its window and free its place.
  for (int i = 0; i < 8; ++i) {
    stalled.push_back(std::make_unique<StalledRequestor>(server->displayName()));
    ASSERT_EQ(stalled.back()->request(), stalled.back()->atom("INCR")) << i;
  }
  StalledRequestor ninth(server->displayName());
  EXPECT_EQ(ninth.request(), xcb_atom_t{XCB_ATOM_NONE}) << "a ninth transfer is refused";
  for (auto& r : stalled) r->destroyWindow();
  // The owner drops the transfers of destroyed windows and serves again.
  EXPECT_TRUE(testing::waitFor([&] { return ninth.request() == ninth.atom("INCR"); }, std::chrono::seconds(2)));
  // The ninth requestor's transfer is still open, so xclip is served beside it.
  const auto out = server->runTool({"xclip", "-selection", "clipboard", "-o"});
  EXPECT_TRUE(out.ok() && out.out.size() == 200000u) << out.describe();
}

// A requestor reading INCR answers itself: each chunk read with delete, until the empty one.
struct IncrReader {
  // An empty value sets done, so readAll() suits targets answered by INCR. A plain answer fills
  // text but leaves done false, and the loop then runs to its deadline.
  struct Read {
    xcb_atom_t property = 0;
    bool incr = false;
    bool done = false;
    std::string text;
  };
  StalledRequestor client;
  explicit IncrReader(const std::string& display) : client(display) {}

  // Reads the value of one property (deleting it) into the read it belongs to.
  void take(Read& r) {
    // The 1 asks for deletion after reading, which tells the owner to go on, for the INCR
    // announcement as well as for each chunk. The length counts 4-byte units, 4 MiB in all, so a
    // chunk is read whole; X deletes the property only when nothing remains unread.
    auto* p = xcb_get_property_reply(
        client.c, xcb_get_property(client.c, 1, client.window, r.property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1u << 20),
        nullptr);
    if (p == nullptr) return;
    const int n = xcb_get_property_value_length(p);
    // INCR is tested first because its value is a size, not text. A typed value of length 0 ends
    // the transfer, while a missing property has type None and falls through to append nothing.
    if (p->type == client.atom("INCR")) r.incr = true;
    else if (p->type != XCB_ATOM_NONE && n == 0) r.done = true;
    else r.text.append(static_cast<const char*>(xcb_get_property_value(p)), static_cast<std::size_t>(n));
    std::free(p);
  }

  // Asks for each target into its own property at once and reads all of them.
  std::vector<Read> readAll(const std::vector<const char*>& targets) {
    std::vector<Read> reads;
    for (std::size_t i = 0; i < targets.size(); ++i) {
      Read r;
      // Property events name the window and the atom but not the target, so a property for each
      // target is what tells the transfers apart.
      r.property = client.atom(("QX_TEST_PROP" + std::to_string(i)).c_str());
      reads.push_back(r);
      xcb_convert_selection(client.c, client.window, client.atom("CLIPBOARD"), client.atom(targets[i]),
                            reads.back().property, XCB_CURRENT_TIME);
    }
    xcb_flush(client.c);
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    const auto allDone = [&] {
      return std::all_of(reads.begin(), reads.end(), [](const Read& r) { return r.done; });
    };
    while (!allDone() && Clock::now() < deadline) {
      while (xcb_generic_event_t* e = xcb_poll_for_event(client.c)) {
        const auto type = e->response_type & 0x7f;
        for (auto& r : reads) {
          if (type == XCB_SELECTION_NOTIFY && reinterpret_cast<xcb_selection_notify_event_t*>(e)->property == r.property)
            take(r);
          const auto* pn = reinterpret_cast<xcb_property_notify_event_t*>(e);
          // Writing the announcement also raises a property event, which is passed over until the
          // SelectionNotify branch has set incr. The state test drops the events caused by our own
          // deletions.
          if (type == XCB_PROPERTY_NOTIFY && pn->atom == r.property && pn->state == XCB_PROPERTY_NEW_VALUE && r.incr)
            take(r);
        }
        std::free(e);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return reads;
  }
};

TEST_F(X11ClipboardTest, TwoIncrSendsToOneWindowBothFinish) {
  // 150000 bytes go out as 65536, 65536 and 18928. Both sends have the same requestor window, so
  // the owner must keep them apart by property.
  const std::string text = bigText(150000);
  clip->set(text);
  IncrReader reader(server->displayName());
  const auto reads = reader.readAll({"UTF8_STRING", "text/plain;charset=utf-8"});
  for (const auto& r : reads) {
    EXPECT_TRUE(r.incr);
    EXPECT_TRUE(r.done) << "the transfer stalled";
    EXPECT_TRUE(r.text == text) << r.text.size();
  }
}

TEST_F(X11ClipboardTest, ForgedRequestNamingOurOwnWindowLeavesTheClipboardWorking) {
  clip->set(bigText(200000));
  StalledRequestor forger(server->displayName());
  const xcb_atom_t clipboard = forger.atom("CLIPBOARD");
  auto* owner = xcb_get_selection_owner_reply(forger.c, xcb_get_selection_owner(forger.c, clipboard), nullptr);
  ASSERT_NE(owner, nullptr);
  const xcb_window_t ours = owner->owner;
  std::free(owner);
  const xcb_atom_t property = forger.atom("QX_TEST_FORGED");
  xcb_selection_request_event_t r;
  // Zeroing also leaves the time field at 0, which is CurrentTime.
  std::memset(&r, 0, sizeof r);
  r.response_type = XCB_SELECTION_REQUEST;
  r.owner = ours;
  r.requestor = ours;
  r.selection = clipboard;
  r.target = forger.atom("UTF8_STRING");
  r.property = property;
  // With an empty event mask the server delivers the event to the client that created the window,
  // here the clipboard's own connection.
  xcb_send_event(forger.c, 0, ours, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&r));
  xcb_flush(forger.c);
  // Play the requestor's part on the owner's window: delete each value as it appears.
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  bool ended = false;
  while (!ended && Clock::now() < deadline) {
    auto* p = xcb_get_property_reply(
        forger.c, xcb_get_property(forger.c, 1, ours, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1u << 20), nullptr);
    if (p != nullptr) {
      // None means that nothing is there yet and INCR is the announcement; a typed empty value
      // after them is the end.
      ended = p->type != XCB_ATOM_NONE && p->type != forger.atom("INCR") && xcb_get_property_value_length(p) == 0;
      std::free(p);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // ended is not asserted: whether the forged request was served or ignored, what counts is that
  // set() and get() still work.
  clip->set("after");
  EXPECT_EQ(clip->get(), "after");
  const auto out = server->runTool({"xclip", "-selection", "clipboard", "-o"});
  EXPECT_TRUE(out.ok() && out.out == "after") << out.describe();
}

// Needs no fixture, so it runs even where Xvfb or xclip is missing.
TEST(X11Clipboard, NoDisplay) { EXPECT_EQ(X11Clipboard::open(":65001"), nullptr); }

}  // namespace
}  // namespace qx
