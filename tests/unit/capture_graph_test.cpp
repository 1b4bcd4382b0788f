/*
 * Checks a capture graph from construction to close against fake video devices: offering cameras
 * by message box, building and running a chain for those accepted, recording their formats and
 * giving all objects back. A test adds cameras and queues answers before open(), then compares the
 * device records and the fake's text log with what it expects. Cameras, answers and log are shared
 * state, so table tests reset the fake at the start of each round. The fake's fault and
 * live-object counts show whether releases match what was made.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "capture/capture_graph.h"
#include "image/dib_image.h"
#include "tests/fake/fake_log.h"
#include "tests/fake/fake_message_box.h"
#include "tests/fake/fake_video_devices.h"
#include "tests/fake/fake_window_system.h"

namespace {

const std::string kNoDevice = "ビデオキャプチャデバイスが存在しません";
const std::string kBindFailed = "バインド失敗";
const std::string kUseDevice = "このデバイスを使用しますか？";

// The number is the box type, 4 for Yes/No and 0 for a plain OK box, so a wrong set of buttons
// fails the comparison too.
std::string offerBox(const std::string& name) { return "messageBox 4 " + kUseDevice + " | " + name; }
std::string errorBox(const std::string& text) { return "messageBox 0 ERROR | " + text; }

// The format stays at the fake's default, which a later test expects to be 24-bit 320x240.
fake::Camera camera(const std::string& name) {
    fake::Camera c;
    c.name = name;
    return c;
}

fake::Camera camera(const std::string& name, const BitmapInfoHeader& format) {
    fake::Camera c = camera(name);
    c.format = format;
    return c;
}

// A fresh fake whose only camera is this one, its offer answered Yes.
void onlyCameraAccepted(const fake::Camera& cam) {
    // The reset has to come before the other two, as it would also drop a camera or an answer set
    // up earlier.
    fake::resetAll();
    fake::addCamera(cam);
    fake::queueMessageBoxAnswer(IDYES);
}

// Counts whole-line matches only, so "release moniker1" is not found in "release moniker10" or in
// "release monikers".
int countOf(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// Compares raw bytes, including the rest of the name buffer and any padding. A record therefore
// passes only if it was cleared as a whole, not merely emptied field by field.
bool recordIsZero(const CaptureDevice& device) {
    CaptureDevice zero;
    std::memset(&zero, 0, sizeof zero);
    return std::memcmp(&device, &zero, sizeof zero) == 0;
}

// Faults are checked after the test body, when graphs local to it have been destroyed, so mistakes
// made by the destructor count as well.
class CaptureGraphTest : public ::testing::Test {
protected:
    void SetUp() override { fake::resetAll(); }
    void TearDown() override { EXPECT_EQ(fake::videoFaults(), 0) << fake::lastVideoFault(); }
};

TEST_F(CaptureGraphTest, ConstructionInitialisesThePlatformAndZeroesEverything) {
    CaptureGraph graph;
    // An exact comparison: creating the object initialises the platform and does nothing else
    // until open().
    EXPECT_EQ(fake::calls(), std::vector<std::string>{"videoInitialize"});
    EXPECT_EQ(graph.graph, nullptr);
    EXPECT_EQ(graph.control, nullptr);
    EXPECT_EQ(graph.deviceCount, 0);
    for (const CaptureDevice& device : graph.devices) EXPECT_TRUE(recordIsZero(device));
}

TEST_F(CaptureGraphTest, WithoutAnyDeviceOneErrorBoxAndNoGraph) {
    // Three ways of finding no device. The last two add a camera, so the error must come from the
    // missing category or enumerator and not from an empty list.
    struct Case {
        const char* what;
        bool noEnumerator;
        bool noCategory;
        int cameras;
    };
    const Case cases[] = {
        {"empty category", false, false, 0},
        {"category missing although cameras exist", false, true, 1},
        {"no system enumerator", true, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake::resetAll();
        for (int i = 0; i < c.cameras; ++i) fake::addCamera(camera("Cam"));
        if (c.noEnumerator) fake::failDeviceEnumerator();
        if (c.noCategory) fake::setNoVideoCategory();
        {
            // The inner block ends the graph's life before the balance is read, so close() and the
            // destructor are judged together.
            CaptureGraph graph;
            EXPECT_EQ(graph.open(1), -1);
            EXPECT_EQ(fake::callsStartingWith("messageBox"), std::vector<std::string>{errorBox(kNoDevice)});
            EXPECT_TRUE(fake::callsStartingWith("createGraph").empty());
            EXPECT_EQ(graph.graph, nullptr);
            EXPECT_EQ(graph.deviceCount, 0);
            // Even on the way out with -1, open() has to release the enumerator objects it
            // obtained, without waiting for close().
            EXPECT_EQ(fake::liveVideoObjects(), 0);

            // Closing after -1 only ends the platform.
            fake::clearCalls();
            graph.close();
            EXPECT_EQ(fake::calls(), std::vector<std::string>{"videoUninitialize"});
        }
        // A balance of 0 means one uninitialise for the one initialise: the destructor must not
        // repeat what close() did.
        EXPECT_EQ(fake::videoInitializeBalance(), 0);
        EXPECT_EQ(fake::videoFaults(), 0) << fake::lastVideoFault();
    }
}

TEST_F(CaptureGraphTest, OffersDevicesInOrderUntilTheLimitIsBound) {
    // The limit counts devices bound, not devices offered, and the answers are used in the order
    // of the boxes. After a bind failure the error box takes an answer as well, hence IDYES, IDOK,
    // IDYES: accept B, dismiss the error, accept C.
    struct Case {
        const char* what;
        std::vector<fake::Camera> cameras;
        int limit;
        std::vector<int> answers;
        std::vector<std::string> boxes;
        std::vector<std::string> chosen;  // names in records 0, 1, ...
    };
    // This camera can be offered and accepted, but binding it fails, so its place in the records
    // must go to the next one.
    fake::Camera unbindable = camera("B");
    unbindable.bindFails = true;
    const Case cases[] = {
        {"first accepted, limit 1", {camera("A"), camera("B")}, 1, {IDYES}, {offerBox("A")}, {"A"}},
        {"first declined, second accepted",
         {camera("A"), camera("B")},
         1,
         {IDNO, IDYES},
         {offerBox("A"), offerBox("B")},
         {"B"}},
        {"every one declined",
         {camera("A"), camera("B")},
         1,
         {IDNO, IDNO},
         {offerBox("A"), offerBox("B")},
         {}},
        {"bind failure, next goes into record 0",
         {unbindable, camera("C")},
         1,
         {IDYES, IDOK, IDYES},
         {offerBox("B"), errorBox(kBindFailed), offerBox("C")},
         {"C"}},
        {"limit 2 skips a declined one",
         {camera("A"), camera("B"), camera("C")},
         2,
         {IDYES, IDNO, IDYES},
         {offerBox("A"), offerBox("B"), offerBox("C")},
         {"A", "C"}},
        {"limit above the devices", {camera("A")}, 3, {IDYES}, {offerBox("A")}, {"A"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake::resetAll();
        for (const fake::Camera& cam : c.cameras) fake::addCamera(cam);
        for (int answer : c.answers) fake::queueMessageBoxAnswer(answer);
        CaptureGraph graph;
        const int opened = graph.open(c.limit);

        // With every camera declined this is 0, not the -1 that stands for no device at all.
        EXPECT_EQ(opened, static_cast<int>(c.chosen.size()));
        EXPECT_EQ(graph.deviceCount, opened);
        EXPECT_EQ(fake::callsStartingWith("messageBox"), c.boxes);
        for (size_t i = 0; i < c.chosen.size(); ++i) {
            EXPECT_STREQ(graph.devices[i].name, c.chosen[i].c_str()) << "record " << i;
            EXPECT_NE(graph.devices[i].deviceFilter, nullptr);
        }
        // A camera that was declined or failed to bind leaves no trace: the records behind the
        // chosen ones are still zero throughout, names included.
        for (size_t i = c.chosen.size(); i < CaptureGraph::kMaxDevices; ++i) {
            EXPECT_TRUE(recordIsZero(graph.devices[i])) << "record " << i;
        }
        // Each fetched moniker is given back exactly once, offered or not.
        const std::vector<std::string> log = fake::calls();
        for (size_t i = 0; i < c.cameras.size(); ++i) {
            const std::string moniker = "moniker" + std::to_string(i);
            // A moniker may never be fetched once the limit is reached, and then no release may be
            // logged for it either.
            const bool fetched = countOf(log, "nextMoniker -> " + moniker) == 1;
            EXPECT_EQ(countOf(log, "release " + moniker), fetched ? 1 : 0) << moniker;
        }
        // An empty graph still runs when nothing was chosen.
        EXPECT_TRUE(fake::graphRunning());
        // Closed by hand so that the checks below run before the graph goes out of scope.
        graph.close();
        EXPECT_EQ(fake::liveVideoObjects(), 0);
        EXPECT_FALSE(fake::graphRunning());
        EXPECT_EQ(fake::videoFaults(), 0) << fake::lastVideoFault();
    }
}

TEST_F(CaptureGraphTest, LimitReachedReleasesTheNextMonikerUnoffered) {
    fake::addCamera(camera("A"));
    fake::addCamera(camera("B"));
    fake::addCamera(camera("C"));
    fake::queueMessageBoxAnswer(IDYES);
    CaptureGraph graph;
    // Drops the line logged by the constructor, so the comparison starts with the first call of
    // open().
    fake::clearCalls();
    ASSERT_EQ(graph.open(1), 1);
    // The next moniker is fetched before the limit is noticed, so moniker1 must be released
    // although no box was shown for it. The camera itself is bound before its moniker is released,
    // and both enumerator objects are gone before the graph is created.
    const std::vector<std::string> expected = {
        "createDeviceEnumerator -> sysenum",
        "enumerateVideoInputs -> monikers",
        "nextMoniker -> moniker0",
        "readFriendlyName moniker0 -> 0",
        offerBox("A"),
        "bindMoniker moniker0 -> device0",
        "release moniker0",
        "nextMoniker -> moniker1",
        "release moniker1",
        "release monikers",
        "release sysenum",
    };
    const std::vector<std::string> log = fake::calls();
    // Guards the range below, which would run past the end of a shorter log.
    ASSERT_GE(log.size(), expected.size());
    // Only the head of the log is compared; the lines for building the graph come after it.
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + static_cast<long>(expected.size())), expected);
    EXPECT_TRUE(fake::callsStartingWith("nextMoniker -> moniker2").empty());
}

TEST_F(CaptureGraphTest, FriendlyNameIsCutToWholeCharactersWithin255Bytes) {
    const std::string kanji = "日";  // three bytes
    // The name has 256 bytes with the last kept for the terminator, and a character is never
    // split. 252 + 3 = 255 still fits; 254 + 3 = 257 does not, so the cut falls back to 254; at
    // 253 the character would end at 256, so it goes as well.
    struct Case {
        const char* what;
        std::string name;
        bool unreadable;
        std::string shown;
    };
    const Case cases[] = {
        {"300 ASCII bytes", std::string(300, 'n'), false, std::string(255, 'n')},
        {"exactly 255 bytes", std::string(252, 'n') + kanji, false, std::string(252, 'n') + kanji},
        {"a character across the limit", std::string(254, 'n') + kanji, false, std::string(254, 'n')},
        {"two bytes over", std::string(253, 'n') + kanji + "x", false, std::string(253, 'n')},
        {"multibyte throughout", [&] {
             std::string s;
             for (int i = 0; i < 100; ++i) s += kanji;
             return s;
         }(), false, [&] {
             std::string s;
             // 85 characters of three bytes are exactly 255, so the other 15 of the 100 are cut.
             for (int i = 0; i < 85; ++i) s += kanji;
             return s;
         }()},
        {"short", "USB Camera", false, "USB Camera"},
        {"unreadable", "ignored", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake::Camera cam = camera(c.name);
        cam.nameUnreadable = c.unreadable;
        onlyCameraAccepted(cam);
        CaptureGraph graph;
        // An unreadable name is no reason to refuse the camera: it is offered with an empty name
        // and opens as usual.
        ASSERT_EQ(graph.open(1), 1);
        // Box and record must show the same shortened text, so the cut has to be made before the
        // user is asked.
        EXPECT_EQ(fake::callsStartingWith("messageBox"), std::vector<std::string>{offerBox(c.shown)});
        EXPECT_EQ(std::string(graph.devices[0].name), c.shown);
        EXPECT_LE(c.shown.size(), 255u);
        EXPECT_EQ(graph.devices[0].name[255], '\0');
    }
}

TEST_F(CaptureGraphTest, OpenBuildsAChainPerDeviceAndRunsTheGraph) {
    fake::Camera first = camera("A");
    first.format = fake::rgb24Format(640, 480);
    // A header field that plays no part in the size, set so that the comparison below shows the
    // header is copied whole.
    first.format.biXPelsPerMeter = 2835;
    fake::addCamera(first);
    fake::addCamera(camera("B"));
    fake::queueMessageBoxAnswer(IDYES);
    fake::queueMessageBoxAnswer(IDYES);
    CaptureGraph graph;
    fake::clearCalls();
    ASSERT_EQ(graph.open(2), 2);

    const std::vector<std::string> log = fake::calls();
    // This release ends the enumeration; what follows belongs to building the graph and is
    // compared in full, so an extra call would fail too.
    const auto after = std::find(log.begin(), log.end(), "release sysenum");
    // Has to be fatal, because after + 1 would otherwise step beyond the end of the log.
    ASSERT_NE(after, log.end());
    // Each chain is complete, with its format read, before the next one starts, and the graph runs
    // only once all chains stand.
    const std::vector<std::string> expected = {
        "createGraph -> graph",
        "buildChain graph device0 -> builder0 grabberFilter0 grabber0",
        "readConnectedFormat grabber0 -> 0",
        "buildChain graph device1 -> builder1 grabberFilter1 grabber1",
        "readConnectedFormat grabber1 -> 0",
        "queryMediaControl graph -> control",
        "runGraph control",
    };
    EXPECT_EQ(std::vector<std::string>(after + 1, log.end()), expected);
    EXPECT_TRUE(fake::graphRunning());
    for (int i = 0; i < 2; ++i) {
        EXPECT_NE(graph.devices[i].builder, nullptr);
        EXPECT_NE(graph.devices[i].grabberFilter, nullptr);
        EXPECT_NE(graph.devices[i].grabber, nullptr);
        EXPECT_TRUE(fake::bufferingOn(i));
        // The four bytes joined by OR are 0 only if each of them is 0.
        EXPECT_EQ(graph.devices[i].bitmapInfo.bmiColors[0].rgbBlue | graph.devices[i].bitmapInfo.bmiColors[0].rgbGreen |
                      graph.devices[i].bitmapInfo.bmiColors[0].rgbRed |
                      graph.devices[i].bitmapInfo.bmiColors[0].rgbReserved,
                  0);
    }
    EXPECT_EQ(std::memcmp(&graph.devices[0].bitmapInfo.bmiHeader, &first.format, sizeof first.format), 0);
    // The second camera was added without a format, so its record must hold the fake's default.
    const BitmapInfoHeader second = fake::rgb24Format(320, 240);
    EXPECT_EQ(std::memcmp(&graph.devices[1].bitmapInfo.bmiHeader, &second, sizeof second), 0);
}

TEST_F(CaptureGraphTest, OnlyAUsable24BitFormatIsRecorded) {
    // Changes one valid header in a chosen way, so a refusal can only come from that change. A row
    // of 322 pixels takes 966 bytes, padded to 968, which makes 968 x 240 = 232320 bytes for the
    // image.
    auto with = [](auto change) {
        BitmapInfoHeader header = fake::rgb24Format(322, 240);
        change(header);
        return header;
    };
    struct Case {
        const char* what;
        BitmapInfoHeader format;
        bool unreadable;
        bool recorded;
    };
    const Case cases[] = {
        {"plain 322x240", fake::rgb24Format(322, 240), false, true},
        {"image size larger than the rows", with([](BitmapInfoHeader& h) { h.biSizeImage += 64; }), false, true},
        {"unreadable", fake::rgb24Format(322, 240), true, false},
        {"32-bit", with([](BitmapInfoHeader& h) { h.biBitCount = 32; }), false, false},
        {"compressed", with([](BitmapInfoHeader& h) { h.biCompression = 0x32595559; }), false, false},
        {"top-down rows", with([](BitmapInfoHeader& h) { h.biHeight = -240; }), false, false},
        {"zero width", with([](BitmapInfoHeader& h) { h.biWidth = 0; }), false, false},
        {"image size one byte short", with([](BitmapInfoHeader& h) { h.biSizeImage -= 1; }), false, false},
        {"image size past 2 GiB", with([](BitmapInfoHeader& h) { h.biSizeImage = 0x80000000u; }), false, false},
        // Height x stride of these passes 64 bits; the check must not overflow.
        {"largest shape and size",
         with([](BitmapInfoHeader& h) {
             // A row of this width takes about 6.4 thousand million bytes; times the height that
             // is about 1.4e19, more than a signed 64-bit number can hold.
             h.biWidth = 0x7FFFFFFF;
             h.biHeight = 0x7FFFFFFF;
             h.biSizeImage = 0x7FFFFFFFu;
         }),
         false, false},
        {"one-pixel column that just fits",
         with([](BitmapInfoHeader& h) {
             // One pixel takes 3 bytes, padded to 4, so the rows need 4 x 0x1FFFFFFF = 0x7FFFFFFC
             // bytes, just within the signed 32-bit range.
             h.biWidth = 1;
             h.biHeight = 0x1FFFFFFF;
             h.biSizeImage = 4u * 0x1FFFFFFFu;
         }),
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake::Camera cam = camera("A", c.format);
        cam.formatUnreadable = c.unreadable;
        onlyCameraAccepted(cam);
        CaptureGraph graph;
        // A refused format does not close the device: it still counts as opened, only without a
        // recorded format.
        ASSERT_EQ(graph.open(1), 1);
        BitmapInfo expected;
        // Cleared in full so that a refused format is expected as zeros and an accepted one as its
        // header followed by a zero colour entry.
        std::memset(&expected, 0, sizeof expected);
        if (c.recorded) expected.bmiHeader = c.format;
        EXPECT_EQ(std::memcmp(&graph.devices[0].bitmapInfo, &expected, sizeof expected), 0);
        // The frame size comes from the recorded header, so 0 is also how a caller sees that no
        // usable format is known.
        EXPECT_EQ(graph.frameSize(0), c.recorded ? static_cast<int32_t>(c.format.biSizeImage) : 0);
    }
}

// An uncompressed bitmap may leave its image size 0; the rows then take
// height x stride bytes, and a frame of that size is copied in whole.
TEST_F(CaptureGraphTest, ZeroImageSizeOfAnUncompressedFormatIsItsRows) {
    // The size is zeroed before the change is applied, so each case still has 0 there unless its
    // change sets it.
    auto zeroSized = [](int32_t width, int32_t height, auto change) {
        BitmapInfoHeader header = fake::rgb24Format(width, height);
        header.biSizeImage = 0;
        change(header);
        return header;
    };
    auto same = [](BitmapInfoHeader&) {};
    // The expected size follows from the padded rows: a 1x1 image needs 3 bytes and gets 4. At
    // width 1 the height 0x20000000 gives 0x80000000 bytes, one more than a signed 32-bit size can
    // hold, and is refused.
    struct Case {
        const char* what;
        BitmapInfoHeader format;
        int64_t recordedSize;  // 0: refused
    };
    const Case cases[] = {
        {"322x240, rows padded", zeroSized(322, 240, same), 968 * 240},
        {"1x1", zeroSized(1, 1, same), 4},
        {"rows just within 2 GiB", zeroSized(1, 0x1FFFFFFF, same), 4LL * 0x1FFFFFFF},
        {"rows past 2 GiB", zeroSized(1, 0x20000000, same), 0},
        {"largest shape", zeroSized(0x7FFFFFFF, 0x7FFFFFFF, same), 0},
        {"compressed", zeroSized(320, 240, [](BitmapInfoHeader& h) { h.biCompression = 0x47504A4D; }), 0},
        {"32-bit", zeroSized(320, 240, [](BitmapInfoHeader& h) { h.biBitCount = 32; }), 0},
        {"top-down rows", zeroSized(320, 240, [](BitmapInfoHeader& h) { h.biHeight = -240; }), 0},
        {"zero width", zeroSized(320, 240, [](BitmapInfoHeader& h) { h.biWidth = 0; }), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        onlyCameraAccepted(camera("A", c.format));
        CaptureGraph graph;
        ASSERT_EQ(graph.open(1), 1);
        BitmapInfoHeader expected;
        std::memset(&expected, 0, sizeof expected);
        if (c.recordedSize != 0) {
            expected = c.format;
            // The computed size replaces the 0 in the record, while the other header fields must
            // stay as the camera gave them.
            expected.biSizeImage = static_cast<uint32_t>(c.recordedSize);
        }
        EXPECT_EQ(std::memcmp(&graph.devices[0].bitmapInfo.bmiHeader, &expected, sizeof expected), 0);
        EXPECT_EQ(graph.frameSize(0), static_cast<int32_t>(c.recordedSize));
    }

    // The picture of such a camera is its frames, not black.
    onlyCameraAccepted(camera("A", zeroSized(322, 240, same)));
    CaptureGraph graph;
    ASSERT_EQ(graph.open(1), 1);
    std::vector<uint8_t> frame(968 * 240);
    // A pattern in which neighbouring bytes differ, and neighbouring rows too: row 0 starts with 1
    // and row 1 with 121, so shifted or swapped rows would not compare equal.
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7 + 1);
    fake::setLatestFrame(0, frame);
    DibImage image;
    ASSERT_EQ(graph.grabFrame(0, image), 0);
    // Fatal, because comparing a smaller image with the whole frame would read beyond its end.
    ASSERT_EQ(image.imageSize(), static_cast<int32_t>(frame.size()));
    EXPECT_EQ(std::memcmp(image.pixels(), frame.data(), frame.size()), 0);
}

TEST_F(CaptureGraphTest, FailedPlatformStepsAreNeverCalledThrough) {
    // In each case exactly one platform step fails, so the expected calls show what depends on
    // that step alone.
    struct Case {
        const char* what;
        bool noGraph;
        bool noControl;
        bool noBuilder;
        bool noGrabberFilter;
        bool noGrabber;
    };
    const Case cases[] = {
        {"graph not created", true, false, false, false, false},
        {"no run control", false, true, false, false, false},
        {"no builder", false, false, true, false, false},
        {"no grabber filter", false, false, false, true, false},
        {"no grabber interface", false, false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake::resetAll();
        fake::Camera cam = camera("A");
        cam.noBuilder = c.noBuilder;
        cam.noGrabberFilter = c.noGrabberFilter;
        cam.noGrabber = c.noGrabber;
        fake::addCamera(cam);
        if (c.noGraph) fake::failGraphCreation();
        if (c.noControl) fake::failMediaControl();
        fake::queueMessageBoxAnswer(IDYES);
        {
            CaptureGraph graph;
            // A bound device counts as opened whatever its chain became.
            EXPECT_EQ(graph.open(1), 1);
            EXPECT_EQ(graph.deviceCount, 1);
            // Without a graph no chain is built, and without the filter there is nothing to get
            // the interface from. A missing builder does not count here: the grabber still exists
            // and its format is read.
            const bool grabber = !c.noGraph && !c.noGrabberFilter && !c.noGrabber;
            EXPECT_EQ(fake::countCalls("readConnectedFormat"), grabber ? 1 : 0);
            // Running needs the graph and its control, but not a complete chain.
            EXPECT_EQ(fake::countCalls("runGraph"), !c.noGraph && !c.noControl ? 1 : 0);
            uint8_t buffer[16] = {};
            // Failure is expected in all five cases, also where a grabber exists, as no frame has
            // been set for it here.
            EXPECT_EQ(graph.copyFrame(0, buffer), -1);
        }
        // The destructor gave back everything that was made.
        EXPECT_EQ(fake::liveVideoObjects(), 0);
        EXPECT_EQ(fake::videoInitializeBalance(), 0);
        EXPECT_EQ(fake::videoFaults(), 0) << fake::lastVideoFault();
    }
}

TEST_F(CaptureGraphTest, CloseStopsReleasesInOrderAndRunsOnce) {
    fake::addCamera(camera("A"));
    fake::queueMessageBoxAnswer(IDYES);
    {
        CaptureGraph graph;
        ASSERT_EQ(graph.open(1), 1);
        fake::clearCalls();
        graph.close();
        // Stopping comes first and buffering is switched off while the grabber still exists. The
        // chain is then released from the grabber back to the device, followed by control and
        // graph; the platform ends last, after the last object that depends on it.
        const std::vector<std::string> expected = {
            "stopGraph control",     "setBufferSamples grabber0 off", "release grabber0",
            "release grabberFilter0", "release builder0",             "release device0",
            "release control",       "release graph",                 "videoUninitialize",
        };
        EXPECT_EQ(fake::calls(), expected);
        EXPECT_EQ(graph.graph, nullptr);
        EXPECT_EQ(graph.control, nullptr);
        EXPECT_EQ(graph.deviceCount, 0);
        EXPECT_TRUE(recordIsZero(graph.devices[0]));

        // With the log emptied, a single repeated call would show, including a second
        // videoUninitialize that would upset the balance.
        fake::clearCalls();
        graph.close();
        EXPECT_TRUE(fake::calls().empty());
    }
    // Nor does the destructor repeat it.
    EXPECT_TRUE(fake::calls().empty());
    EXPECT_EQ(fake::liveVideoObjects(), 0);
}

TEST_F(CaptureGraphTest, AllDeclinedClosesTheEmptyGraph) {
    fake::addCamera(camera("A"));
    // No answer is queued, and the result 0 below shows that the fake's unprompted answer does not
    // accept the camera.
    CaptureGraph graph;
    ASSERT_EQ(graph.open(1), 0);
    fake::clearCalls();
    graph.close();
    // No chain exists, so nothing stands between the stop and the release of the control; the
    // empty graph is still stopped because it was running.
    EXPECT_EQ(fake::calls(),
              (std::vector<std::string>{"stopGraph control", "release control", "release graph", "videoUninitialize"}));
}

TEST_F(CaptureGraphTest, LimitAboveTheRecordsIsHeldToTheirCapacity) {
    // Two cameras and two answers more than there are records, so only the capacity can end the
    // offers.
    for (int i = 0; i < CaptureGraph::kMaxDevices + 2; ++i) {
        fake::addCamera(camera("Cam" + std::to_string(i)));
        fake::queueMessageBoxAnswer(IDYES);
    }
    auto graph = std::make_unique<CaptureGraph>();
    EXPECT_EQ(graph->open(CaptureGraph::kMaxDevices + 2), CaptureGraph::kMaxDevices);
    // The surplus cameras are not even offered, as there would be no record to put them in.
    EXPECT_EQ(fake::callsStartingWith("messageBox").size(), static_cast<size_t>(CaptureGraph::kMaxDevices));
    // Destroys the graph without a call to close(), so the destructor alone has to release a full
    // set of records.
    graph.reset();
    EXPECT_EQ(fake::liveVideoObjects(), 0);
}

}  // namespace
