// The settings blob: the host's preferences file, the blob's content, and
// handing it back to a camera (a fake V4L2 device).
#include <gtest/gtest.h>
#include <glib.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "camera/CameraSettings.h"
#include "open_camera.h"
#include "module/CameraSettingsDialog.h"
#include "camera/GlimvexVideoInput.h"
#include "camera/SettingsPreference.h"
#include "support.h"

namespace {

using camtest::FakeCameraDevice;
using glimvex::kParamErr;

// Holds every byte value once, zero included, so a text conversion that loses a byte would show.
// At 256 bytes, one more than a multiple of three, the base64 text also ends in padding.
UserData allBytes() {
  UserData d;
  for (int i = 0; i < 256; ++i) d.push_back(static_cast<unsigned char>(255 - i));
  return d;
}

// Reads the file byte for byte to its end. A file that cannot be opened gives an empty string, so
// a search in it fails instead of throwing.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Makes the parent folders first, since a stream does not create them. The temporary stream is
// closed at the end of its statement, so the text is on file before the code under test reads it.
void writeText(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text;
}

class PreferenceTest : public camtest::ConfigHomeTest {
 protected:
  // Where the tests expect the host's file inside the temporary folder. The first test checks that
  // hostPreferencesPath() gives the same path, and the others rely on it.
  std::string prefs() const { return dir_.file("glimvex/host.conf"); }
};

TEST_F(PreferenceTest, BlobRoundTripsThroughTheHostsKeyFile) {
  EXPECT_EQ(glimvex::hostPreferencesPath(), prefs());
  const UserData saved = allBytes();
  ASSERT_EQ(SaveSettingsPreference("Glimvex", &saved), 0);
  std::unique_ptr<UserData> loaded;
  ASSERT_EQ(GetSettingsPreference("Glimvex", loaded), 0);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, saved);
  // Stored as base64 text under group and key "Glimvex".
  gchar* encoded = g_base64_encode(saved.data(), saved.size());
  // Looks for the group header directly followed by the key, so the encoded text has to sit in the
  // right group and not merely somewhere in the file.
  EXPECT_NE(slurp(prefs()).find(std::string("[Glimvex]\nGlimvex=") + encoded), std::string::npos);
  g_free(encoded);
}

TEST_F(PreferenceTest, SavingKeepsTheFilesOtherEntries) {
  writeText(prefs(), "# the host's own notes\n[Window]\nwidth=800\n");
  // The second blob is shorter than the first, so bytes left over from the first save would show
  // up in the comparison.
  const UserData first = {1, 2, 3}, second = {9};
  ASSERT_EQ(SaveSettingsPreference("Glimvex", &first), 0);
  ASSERT_EQ(SaveSettingsPreference("Glimvex", &second), 0);
  const std::string text = slurp(prefs());
  // The comment line is checked as well as the entry: a key file loaded without keeping comments
  // would drop it when written back.
  EXPECT_NE(text.find("# the host's own notes"), std::string::npos);
  EXPECT_NE(text.find("width=800"), std::string::npos);
  std::unique_ptr<UserData> loaded;
  ASSERT_EQ(GetSettingsPreference("Glimvex", loaded), 0);
  EXPECT_EQ(*loaded, second);
}

// Runs each kind of failed load twice, once with a blob already in the caller's pointer and once
// with a null one. Neither may change.
TEST_F(PreferenceTest, MissingOrUnusableBlobLeavesTheOutReferenceAlone) {
  struct Case {
    const char* what;
    const char* file;  // null: no file at all
  };
  // The cases fail at different stages: opening the file, finding the key, decoding the text and
  // parsing the file. "AAA" uses only valid base64 characters but is one short of a group of four.
  const Case cases[] = {
      {"no file", nullptr},
      {"no such key", "[Glimvex]\nOther=AAAA\n"},
      {"not base64", "[Glimvex]\nGlimvex=@@not*base64@@\n"},
      {"cut short", "[Glimvex]\nGlimvex=AAA\n"},
      {"not a key file", "\x01\x02 this is no key file [[[\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts without the file the one before it wrote. Removing a file that does not
    // exist is no error, which the first case needs.
    std::filesystem::remove(prefs());
    if (c.file) writeText(prefs(), c.file);
    auto before = std::make_unique<UserData>(UserData{7, 7, 7});
    // Remembers the address, so that replacing the blob by an equal copy would be noticed as well
    // as a change of its content.
    UserData* same = before.get();
    EXPECT_EQ(GetSettingsPreference("Glimvex", before), kParamErr);
    EXPECT_EQ(before.get(), same);
    EXPECT_EQ(*before, (UserData{7, 7, 7}));
    std::unique_ptr<UserData> none;
    EXPECT_EQ(GetSettingsPreference("Glimvex", none), kParamErr);
    EXPECT_FALSE(none);
  }
}

// A null blob is refused before anything is touched on disk: not even the folder for the file may
// be created.
TEST_F(PreferenceTest, SavingNothingWritesNothing) {
  EXPECT_EQ(SaveSettingsPreference("Glimvex", nullptr), kParamErr);
  EXPECT_FALSE(std::filesystem::exists(prefs()));
  EXPECT_FALSE(std::filesystem::exists(dir_.file("glimvex")));
}

// A file that does not parse as a key file must not block saving. It is kept unchanged under the
// added suffix ".bad", and a fresh file takes its place.
TEST_F(PreferenceTest, AnUnreadableFileIsSetAsideNotLost) {
  const std::string broken = "\x01 not a key file [[[\n";
  writeText(prefs(), broken);
  const UserData saved = {4, 5};
  ASSERT_EQ(SaveSettingsPreference("Glimvex", &saved), 0);
  EXPECT_EQ(slurp(prefs() + ".bad"), broken);
  std::unique_ptr<UserData> loaded;
  ASSERT_EQ(GetSettingsPreference("Glimvex", loaded), 0);
  EXPECT_EQ(*loaded, saved);
}

// The name for a file set aside must be one not yet taken: first ".bad", then ".bad.1", then
// ".bad.2". Reusing ".bad" would overwrite the earlier file.
TEST_F(PreferenceTest, EachUnreadableFileIsSetAsideBesideTheEarlierOnes) {
  for (int i = 0; i < 3; ++i) {
    // From the second round on this overwrites the good file the previous save left, so each save
    // meets an unreadable one again.
    writeText(prefs(), "\x01 broken " + std::to_string(i) + " [[[\n");
    const UserData saved = {static_cast<unsigned char>(i)};
    ASSERT_EQ(SaveSettingsPreference("Glimvex", &saved), 0);
  }
  EXPECT_EQ(slurp(prefs() + ".bad"), "\x01 broken 0 [[[\n");
  EXPECT_EQ(slurp(prefs() + ".bad.1"), "\x01 broken 1 [[[\n");
  EXPECT_EQ(slurp(prefs() + ".bad.2"), "\x01 broken 2 [[[\n");
}

// Opening a FIFO for reading normally waits until a writer comes. Loading must report an error
// instead, and saving must move the FIFO aside and put a regular file in its place.
TEST_F(PreferenceTest, AFifoInPlaceOfTheFileIsNeitherWaitedOnNorLost) {
  std::filesystem::create_directories(dir_.file("glimvex"));
  ASSERT_EQ(mkfifo(prefs().c_str(), 0600), 0);
  // A reader stuck in open() would hang here; the suite's time-out ends it.
  std::unique_ptr<UserData> loaded;
  EXPECT_EQ(GetSettingsPreference("Glimvex", loaded), kParamErr);
  EXPECT_EQ(loaded, nullptr);
  const UserData saved = {7, 8};
  ASSERT_EQ(SaveSettingsPreference("Glimvex", &saved), 0);
  // Checks the type of what was set aside: it has to be the FIFO itself, not a regular file made
  // from reading it.
  EXPECT_TRUE(std::filesystem::is_fifo(prefs() + ".bad"));
  ASSERT_EQ(GetSettingsPreference("Glimvex", loaded), 0);
  EXPECT_EQ(*loaded, saved);
}

// A regular file where a folder is needed makes creating the path fail even for root, which taking
// away write permission would not do.
TEST_F(PreferenceTest, UnwritableLocationReportsAnError) {
  writeText(dir_.file("blocker"), "a file where a folder should be");
  setenv("XDG_CONFIG_HOME", dir_.file("blocker").c_str(), 1);
  const UserData saved = {1};
  // The blob itself is valid, so the error is the one for input and output and not kParamErr,
  // which a null blob gets.
  EXPECT_EQ(SaveSettingsPreference("Glimvex", &saved), glimvex::kIoErr);
}

// The XDG base directory rules allow only absolute paths in this variable. A relative one is
// passed over in favour of .config in the home folder, or the file would depend on the current
// directory.
TEST_F(PreferenceTest, RelativeConfigHomeIsIgnored) {
  const char* home = std::getenv("HOME");
  // Copied to a string because the setenv() below may invalidate the pointer getenv() returned.
  const std::string savedHome = home ? home : "";
  setenv("HOME", dir_.path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", "relative/config", 1);
  const std::string path = glimvex::hostPreferencesPath();
  // Put back before the checks, so a failing one cannot leave the changed home folder behind.
  if (home) setenv("HOME", savedHome.c_str(), 1);
  // GLib may take the home folder from the password database instead of $HOME.
  EXPECT_EQ(path.substr(path.size() - std::string("/.config/glimvex/host.conf").size()), "/.config/glimvex/host.conf");
  EXPECT_EQ(path.find("relative/config"), std::string::npos);
}

TEST(CameraSettingsBlob, EncodesAndDecodes) {
  glimvex::CameraSettings s;
  // The card name holds characters that mean something in a key file: an equals sign, quotes,
  // brackets and a line break. They come back unchanged only if the encoder escapes them.
  s.device = {"uvcvideo", "Cam = \"odd\" [name]\n", "usb-1"};
  // Covers the ends of both ranges: the largest 32-bit id and the smallest signed value, next to
  // an ordinary negative one.
  s.values = {{FakeCameraDevice::kBrightness, -12}, {FakeCameraDevice::kAutoExposure, 1}, {0xffffffff, INT32_MIN}};
  const auto decoded = glimvex::decodeCameraSettings(glimvex::encodeCameraSettings(s));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->device, s.device);
  EXPECT_EQ(decoded->values, s.values);
}

// A blob that fails as a whole gives no settings at all, while a single bad entry costs only that
// entry. The first table covers the former, the partial blob after it the latter.
TEST(CameraSettingsBlob, RejectsWhatIsNotABlobOfOurs) {
  // Copies the characters without a closing zero byte, as the decoder takes its length from the
  // vector.
  auto bytes = [](const std::string& s) { return UserData(s.begin(), s.end()); };
  const std::pair<const char*, UserData> cases[] = {
      {"empty", {}},
      {"binary", {0xff, 0x00, 0xfe, 0x13}},
      {"another key file", bytes("[Desktop Entry]\nName=x\n")},
      {"a newer format", bytes("[Camera]\nformat=2\ndriver=uvcvideo\n")},
      {"format not a number", bytes("[Camera]\nformat=one\n")},
      {"far too large", UserData(200000, 'a')},
  };
  for (const auto& [what, blob] : cases) EXPECT_FALSE(glimvex::decodeCameraSettings(blob)) << what;
  // Broken entries inside a good blob are dropped one by one.
  const auto partial = glimvex::decodeCameraSettings(
      bytes("[Camera]\nformat=1\ncard=c\n[Controls]\n0x00980900=5\n0x00980901=lots\nbrightness=3\n"
            "0x00980902=99999999999\n0x0098090=1\n"));
  ASSERT_TRUE(partial);
  // Only the first entry survives. "lots" is no number, "brightness" is no id, 99999999999 is
  // above the 32-bit maximum of 2147483647, and 0x0098090 has seven digits where eight are
  // expected.
  EXPECT_EQ(partial->values, (std::vector<std::pair<uint32_t, int32_t>>{{0x00980900, 5}}));
  // A group written twice: each control once, with the value GLib reads for it.
  const auto twice = glimvex::decodeCameraSettings(
      bytes("[Camera]\nformat=1\n[Controls]\n0x00980900=5\n[Controls]\n0x00980900=7\n0x00980901=1\n"));
  ASSERT_TRUE(twice);
  // The later value wins for the repeated control, so it is 7 and not 5. Listing the control twice
  // would make a restore set it twice.
  EXPECT_EQ(twice->values, (std::vector<std::pair<uint32_t, int32_t>>{{0x00980900, 7}, {0x00980901, 1}}));
}

// Builds a blob as if it had been saved for the given device. The values keep the order given,
// which lets a test store them in an awkward one.
UserData blobFor(const glimvex::DeviceIdentity& who, std::vector<std::pair<uint32_t, int32_t>> values) {
  return glimvex::encodeCameraSettings({who, std::move(values)});
}

// The temperature is stored ahead of the switch that unlocks it. A restore in stored order would
// have the temperature refused and return 3 instead of 4.
TEST(CameraSettingsRestore, SetsModesFirstSoThatManualValuesStick) {
  FakeCameraDevice cam;  // auto white balance on: the temperature is refused
  const UserData blob = blobFor(cam.identity_, {{FakeCameraDevice::kTemperature, 3200},
                                                {FakeCameraDevice::kBrightness, 10},
                                                {FakeCameraDevice::kAutoWhiteBalance, 0},
                                                {FakeCameraDevice::kAutoExposure, 1}});
  EXPECT_EQ(glimvex::restoreCameraSettings(cam, blob), 4);
  EXPECT_EQ(cam.values_[FakeCameraDevice::kTemperature], 3200);
  // The fake records the writes in order, so four entries also show that no control was written
  // twice.
  ASSERT_EQ(cam.sets_.size(), 4u);
  // The first two writes must be the two modes, but which of them goes first is left open.
  EXPECT_TRUE(cam.sets_[0].first == FakeCameraDevice::kAutoWhiteBalance ||
              cam.sets_[0].first == FakeCameraDevice::kAutoExposure);
  EXPECT_TRUE(cam.sets_[1].first == FakeCameraDevice::kAutoWhiteBalance ||
              cam.sets_[1].first == FakeCameraDevice::kAutoExposure);
}

// Restoring is stricter than the model's apply(): a value that does not fit is skipped, not moved
// to the nearest allowed one. Contrast 33 is dropped here, while apply() turns it into 32.
TEST(CameraSettingsRestore, ChecksEveryValueAgainstTheDevice) {
  FakeCameraDevice cam;
  const UserData blob = blobFor(cam.identity_, {{FakeCameraDevice::kBrightness, 65},     // above the range
                                                {FakeCameraDevice::kContrast, 33},       // off the step grid
                                                {FakeCameraDevice::kAutoExposure, 2},    // not a menu item
                                                {FakeCameraDevice::kAutoWhiteBalance, 2},  // not a switch value
                                                {0x00981234, 1},                         // no such control
                                                {FakeCameraDevice::kPowerLine, 2}});     // fine
  EXPECT_EQ(glimvex::restoreCameraSettings(cam, blob), 1);
  // The recorded writes show that the bad values were held back before reaching the device, not
  // sent and refused there.
  EXPECT_EQ(cam.sets_, (std::vector<std::pair<uint32_t, int32_t>>{{FakeCameraDevice::kPowerLine, 2}}));
}

TEST(CameraSettingsRestore, IgnoresForeignAndCorruptBlobs) {
  FakeCameraDevice cam;
  glimvex::DeviceIdentity other = cam.identity_;
  // One differing field of the identity is enough: with another card name, nothing in the blob is
  // applied, though the value 3 would fit this camera.
  other.card = "Another Camera";
  EXPECT_EQ(glimvex::restoreCameraSettings(cam, blobFor(other, {{FakeCameraDevice::kBrightness, 3}})), 0);
  const UserData corrupt = {'[', 'C', 0xff, 0x01};
  EXPECT_EQ(glimvex::restoreCameraSettings(cam, corrupt), 0);
  EXPECT_TRUE(cam.sets_.empty());
  // The same model on another port keeps its settings.
  glimvex::DeviceIdentity moved = cam.identity_;
  // Only the bus position differs here. It must not count in the comparison, or plugging a camera
  // into another port would lose its settings.
  moved.busInfo = "usb-0000:00:14.0-4";
  EXPECT_EQ(glimvex::restoreCameraSettings(cam, blobFor(moved, {{FakeCameraDevice::kBrightness, 3}})), 1);
  // A refusing device is not counted.
  cam.refuse_.insert(FakeCameraDevice::kContrast);
  // The value 8 is on the contrast's step grid and the identity matches, so the refusal alone
  // brings the count to 0.
  EXPECT_EQ(glimvex::restoreCameraSettings(cam, blobFor(cam.identity_, {{FakeCameraDevice::kContrast, 8}})), 0);
}

// Capture and restore together must carry over every control, including a manual temperature that
// the second camera refuses in its starting state.
TEST(CameraSettingsRestore, CaptureThenRestoreReproducesTheCamera) {
  FakeCameraDevice a;
  // Turned off so that the temperature below is a manual value, which can be set again on the
  // second camera.
  a.values_[FakeCameraDevice::kAutoWhiteBalance] = 0;
  a.values_[FakeCameraDevice::kTemperature] = 5000;
  a.values_[FakeCameraDevice::kContrast] = 12;
  const UserData blob = glimvex::encodeCameraSettings(glimvex::captureCameraSettings(a));
  FakeCameraDevice b;
  // The count equals the number of controls, so none was left out of the capture or refused during
  // the restore.
  EXPECT_EQ(glimvex::restoreCameraSettings(b, blob), static_cast<int>(b.controls_.size()));
  EXPECT_EQ(b.values_, a.values_);
}

// Values are first limited to the range and then moved to the nearest step. On contrast's grid, 33
// lies between 32 and 36 and becomes 32, while 35 becomes 36.
TEST(CameraSettingsModel, ListsTheControlsAndSnapsValuesToWhatTheyAllow) {
  FakeCameraDevice cam;
  glimvex::CameraSettingsModel model(cam);
  ASSERT_EQ(model.controls().size(), cam.controls_.size());
  EXPECT_EQ(model.value(FakeCameraDevice::kContrast), 32);
  struct Case {
    uint32_t id;
    int32_t asked, got;
  };
  // All cases run on one camera, one after the other. The second leaves brightness at -64, which
  // the refusal check after the loop relies on.
  const Case cases[] = {
      {FakeCameraDevice::kBrightness, 500, 64},   {FakeCameraDevice::kBrightness, -500, -64},
      {FakeCameraDevice::kContrast, 33, 32},      {FakeCameraDevice::kContrast, 35, 36},
      {FakeCameraDevice::kContrast, 63, 64},      {FakeCameraDevice::kAutoExposure, 0, 1},
      {FakeCameraDevice::kAutoExposure, 3, 3},    {FakeCameraDevice::kAutoWhiteBalance, 7, 1},
      {FakeCameraDevice::kPowerLine, 2, 2},
  };
  // The returned value, the device and the model's own copy must agree after each change, since
  // the dialog shows what the model reports.
  for (const Case& c : cases) {
    EXPECT_EQ(model.apply(c.id, c.asked), c.got) << std::hex << c.id << std::dec << " " << c.asked;
    EXPECT_EQ(cam.values_[c.id], c.got);
    EXPECT_EQ(model.value(c.id), c.got);
  }
  // An unknown id gives no value, which differs from a returned 0: that is a valid setting for
  // several controls.
  EXPECT_EQ(model.apply(0x00981234, 1), std::nullopt);
  cam.refuse_.insert(FakeCameraDevice::kBrightness);
  EXPECT_EQ(model.apply(FakeCameraDevice::kBrightness, 1), std::nullopt);
  // A refused change leaves the model at the last value the camera took, -64 from the table above,
  // and not at the 1 that was asked for.
  EXPECT_EQ(model.value(FakeCameraDevice::kBrightness), -64);
}

// Changing a mode can lock or unlock other controls, so the model has to refresh their flags as
// well as the value it set.
TEST(CameraSettingsModel, ModeChangesReadTheOtherControlsAgain) {
  FakeCameraDevice cam;
  glimvex::CameraSettingsModel model(cam);
  EXPECT_TRUE(model.find(FakeCameraDevice::kTemperature)->inactive);
  EXPECT_EQ(model.apply(FakeCameraDevice::kTemperature, 3000), std::nullopt);  // refused while auto
  // Expects the value 0, a successful switch to off, and not an empty result, which would mean the
  // camera refused.
  ASSERT_EQ(model.apply(FakeCameraDevice::kAutoWhiteBalance, 0), 0);
  EXPECT_FALSE(model.find(FakeCameraDevice::kTemperature)->inactive);
  // With the lock gone the same control takes a value, and 3004 is still snapped, to 3000.
  EXPECT_EQ(model.apply(FakeCameraDevice::kTemperature, 3004), 3000);
}

TEST(CameraSettingsModel, DefaultsComeBackModesFirstAndSettingsAreWhatToSave) {
  FakeCameraDevice cam;
  glimvex::CameraSettingsModel model(cam);
  // The switch goes off first, because the model cannot set a temperature while the automatic mode
  // is on.
  model.apply(FakeCameraDevice::kAutoWhiteBalance, 0);
  model.apply(FakeCameraDevice::kTemperature, 3000);
  model.apply(FakeCameraDevice::kBrightness, 20);
  // Taken before the reset below: the settings have to hold the changed values, not the defaults.
  const glimvex::CameraSettings saved = model.settings();
  EXPECT_EQ(saved.device, cam.identity_);
  EXPECT_NE(std::find(saved.values.begin(), saved.values.end(), std::pair<uint32_t, int32_t>{
                          FakeCameraDevice::kTemperature, 3000}),
            saved.values.end());
  // Forgets the writes made so far, so that the order checked below is that of the reset alone.
  cam.sets_.clear();
  model.resetToDefaults();
  for (const auto& c : cam.controls_) {
    // Left out because its default is not reached: the reset turns auto white balance on again
    // first.
    if (c.id == FakeCameraDevice::kTemperature) continue;
    EXPECT_EQ(cam.values_[c.id], c.defaultValue) << c.name;
  }
  // Auto white balance is back on before the temperature could be set, so the
  // camera refused that one: the automatic mode decides it now.
  EXPECT_TRUE(model.find(FakeCameraDevice::kTemperature)->inactive);
  // One accepted write for each control except the temperature.
  ASSERT_EQ(cam.sets_.size(), cam.controls_.size() - 1);
  bool levelSeen = false;
  // Once a level has been written no mode may follow. The order mode, mode, level passes; mode,
  // level, mode fails at the third write.
  for (const auto& [id, value] : cam.sets_) {
    const bool mode = model.find(id)->isMode();
    EXPECT_FALSE(mode && levelSeen) << "a switch or menu was set after a level";
    levelSeen = levelSeen || !mode;
  }
}

// Adds nothing to the base fixture but a suite name of its own.
class FrameSourceSettingsTest : public camtest::ConfigHomeTest {};

TEST_F(FrameSourceSettingsTest, OpeningReadsTheBlobAndLeavesTheTransitSlotEmpty) {
  // A blob that is valid but belongs to some other camera, so opening the test source has
  // something to read.
  const UserData stored = glimvex::encodeCameraSettings({{"uvcvideo", "Cam", ""}, {{0x00980900, 1}}});
  ASSERT_EQ(SaveSettingsPreference("Glimvex", &stored), 0);
  glimvex::CameraOptions o;
  o.source = "test:smpte";
  auto cam = glimvex::test::openCamera(o);
  ASSERT_TRUE(cam);
  // The member holds a blob only in passing, so once the camera is open it must be empty again.
  EXPECT_FALSE(cam->mySGVideoSettings);
  EXPECT_EQ(cam->channel(), nullptr);  // a test pattern has no V4L2 controls
  // A corrupt blob does not stop the opening either.
  writeText(glimvex::hostPreferencesPath(), "[Glimvex]\nGlimvex=////\n");
  // The text "////" is valid base64 for three 0xff bytes, so the blob is read from the file and
  // fails only when its content is decoded.
  auto again = glimvex::test::openCamera(o);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->mySGVideoSettings);
}

// Opening a camera hands the stored blob to its controls; the fake device
// stands in for the V4L2 node a real camera would have.
TEST_F(FrameSourceSettingsTest, OpeningACameraAppliesItsStoredSettingsToItsControls) {
  // These pointers own nothing. Each device is handed over in a unique_ptr, so an entry may be
  // used only while the camera opened with it is alive.
  std::vector<FakeCameraDevice*> devices;
  glimvex::CameraOptions o;
  o.source = "test:smpte";
  // Runs once for each opening, so the length of the list also counts the cameras opened.
  o.openControls = [&](const std::string& node) {
    EXPECT_EQ(node, "") << "a test pattern has no device node";
    auto device = std::make_unique<FakeCameraDevice>();
    devices.push_back(device.get());
    return device;
  };
  // A fresh fake has the same identity as those the hook makes later, so a blob for it matches the
  // camera about to be opened.
  const glimvex::DeviceIdentity who = FakeCameraDevice().identity_;
  // The temperature again comes before the switch that unlocks it, so opening a camera has to go
  // through the ordered restore.
  const UserData stored = blobFor(who, {{FakeCameraDevice::kTemperature, 3200},
                                        {FakeCameraDevice::kAutoWhiteBalance, 0},
                                        {FakeCameraDevice::kBrightness, 10}});
  ASSERT_EQ(SaveSettingsPreference("Glimvex", &stored), 0);

  auto cam = glimvex::test::openCamera(o);
  ASSERT_TRUE(cam);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(cam->channel(), devices[0]);
  FakeCameraDevice& device = *devices[0];
  EXPECT_EQ(device.values_[FakeCameraDevice::kAutoWhiteBalance], 0);
  EXPECT_EQ(device.values_[FakeCameraDevice::kTemperature], 3200) << "set after auto white balance went off";
  EXPECT_EQ(device.values_[FakeCameraDevice::kBrightness], 10);
  // Three stored values and three writes: opening sets nothing the blob does not name.
  EXPECT_EQ(device.sets_.size(), 3u);
  EXPECT_FALSE(cam->mySGVideoSettings);
  // Closes the first camera before the others are opened. Its entry in the list must not be used
  // from here on.
  cam.reset();

  // Another camera's settings are not applied, nor is anything without a blob.
  glimvex::DeviceIdentity other = who;
  other.card = "Another Camera";
  const UserData foreign = blobFor(other, {{FakeCameraDevice::kBrightness, 20}});
  ASSERT_EQ(SaveSettingsPreference("Glimvex", &foreign), 0);
  // Kept in a variable until the end of the test, because its device is looked at after the next
  // camera has been opened.
  auto withForeignBlob = glimvex::test::openCamera(o);
  ASSERT_TRUE(withForeignBlob);
  std::filesystem::remove(glimvex::hostPreferencesPath());
  auto withoutBlob = glimvex::test::openCamera(o);
  ASSERT_TRUE(withoutBlob);
  // The controls are opened each time, even when there is no blob to apply to them.
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_TRUE(devices[1]->sets_.empty());
  EXPECT_TRUE(devices[2]->sets_.empty());
}

// /dev/null can be opened but is no video device, and the second path does not exist. Both end in
// an empty result.
TEST(V4l2Controls, NonCameraNodesAreNotOpened) {
  EXPECT_FALSE(glimvex::openV4l2Controls("/dev/null"));
  EXPECT_FALSE(glimvex::openV4l2Controls("/dev/video-does-not-exist"));
}

// The range comes from the driver and may be empty, negative or huge. Negative indices are
// skipped, at most 256 are queried, and the count must not wrap at the top of the 32-bit range.
TEST(V4l2Controls, MenusAreListedWithinABoundWhateverTheDriverReports) {
  struct Case {
    int32_t minimum, maximum;
    size_t asked;       // indices queried
    int32_t firstItem;  // index of the first item listed
  } cases[] = {
      {0, 3, 4, 0},
      {1, 1, 1, 1},
      {2, 1, 0, 0},                          // empty range
      {0, INT32_MAX, 256, 0},                // would never end in 32 bits
      {INT32_MAX - 2, INT32_MAX, 3, INT32_MAX - 1},  // INT32_MAX - 2 is odd: a gap
      {INT32_MIN, -1, 0, 0},                 // no valid index at all
      {-5, 2, 3, 0},
  };
  for (const Case& c : cases) {
    size_t asked = 0;
    const auto items = glimvex::listMenuItems(c.minimum, c.maximum, [&](uint32_t index, std::string* label) {
      ++asked;
      // Odd indices are gaps only in ranges spanning more than one step. Without that condition
      // the case 1..1, whose single index is odd, would list nothing.
      if (index % 2 == 1 && c.maximum - c.minimum > 1) return false;  // a gap
      *label = "item " + std::to_string(index);
      return true;
    });
    // Counts queries and not items, since each query goes to the driver. For -5..2 only 0, 1 and 2
    // are asked, so the count is 3.
    EXPECT_EQ(asked, c.asked) << c.minimum << ".." << c.maximum;
    // A case without queries lists no item, and its firstItem entry in the table is not used.
    if (c.asked > 0) {
      ASSERT_FALSE(items.empty());
      EXPECT_EQ(items.front().index, c.firstItem);
      EXPECT_EQ(items.front().label, "item " + std::to_string(c.firstItem));
    }
  }
}

}  // namespace
