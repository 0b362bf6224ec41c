// The safe reader for settings and pictures, and the pictures' size limit.
#include "platform/core/small_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "platform/media/image.h"
#include "platform/media/pixbuf_util.h"
#include "support.h"

namespace glimvex {
namespace {

namespace fs = std::filesystem;

// Gives a test its own new folder under /tmp; the destructor deletes it with everything in it, so
// files of one case can't leak into another.
struct Scratch {
  Scratch() {
    // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
    // string literal; path copies the result before the array goes away.
    char tmpl[] = "/tmp/glimvex-small-file-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~Scratch() { fs::remove_all(path); }
  std::string file(const std::string& name) const { return path + "/" + name; }
  // The temporary stream is closed at the end of the statement, so the text is in the file before
  // the next call reads or moves it. An existing file is truncated.
  void write(const std::string& name, const std::string& text) const { std::ofstream(file(name)) << text; }
  std::string path;
};

// A file that can't be opened yields an empty string, not an error.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string corpus(const std::string& name) {
  return std::string(GLIMVEX_TEST_SOURCE_DIR) + "/tests/fuzz/corpus/image/" + name;
}

// Runs f with a bound: a reader stuck in open() on a FIFO is released by
// opening the FIFO's other end, and the case fails instead of hanging.
template <typename F>
auto bounded(F f, const std::string& fifo) {
  // The async policy forces a thread of its own. A deferred task would never report ready, and f
  // would then run unbounded inside get().
  auto result = std::async(std::launch::async, f);
  if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "blocked on " << fifo;
    // Without blocking, this open succeeds only if a reader is at the FIFO; closing it again gives
    // that reader end of file. The read end opened next releases a stuck writer in the same way.
    // Both must come before get(), which waits for the thread with no limit.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    const int rd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    if (rd >= 0) ::close(rd);
  }
  return result.get();
}

TEST(SmallFile, ReadsOnlyRegularFilesAndNeverWaitsOnOthers) {
  Scratch s;
  s.write("plain", "[Settings]\nconfig=2\n");
  ASSERT_EQ(mkfifo(s.file("fifo").c_str(), 0600), 0);
  fs::create_directory(s.file("folder"));
  fs::create_symlink(s.file("plain"), s.file("link"));
  struct Case {
    std::string path;
    SmallFile::Outcome status;
    std::string error;
  } cases[] = {
      {s.file("plain"), SmallFile::Outcome::Ok, ""},
      {s.file("link"), SmallFile::Outcome::Ok, ""},  // a link to a regular file is fine
      {s.file("none"), SmallFile::Outcome::Missing, "No such file or directory"},
      {s.file("fifo"), SmallFile::Outcome::NotRegular, "is a FIFO"},
      {s.file("folder"), SmallFile::Outcome::NotRegular, "is a folder"},
      {"/dev/zero", SmallFile::Outcome::NotRegular, "is a character device"},
  };
  for (const Case& c : cases) {
    // The text is 20 bytes, well under the 1024 limit, so size plays no part in any outcome here.
    const SmallFile f = bounded([&] { return readSmallFile(c.path, 1024); }, c.path);
    EXPECT_EQ(f.status, c.status) << c.path;
    EXPECT_EQ(f.error, c.error) << c.path;
    // Every outcome but Ok must also leave data empty.
    EXPECT_EQ(f.data, c.status == SmallFile::Outcome::Ok ? "[Settings]\nconfig=2\n" : "") << c.path;
  }
}

TEST(SmallFile, SizeLimitForWholeFilesHeadsOfAnySize) {
  Scratch s;
  s.write("big", std::string(5000, 'x'));
  s.write("exact", std::string(4096, 'y'));
  // The limit is inclusive: 5000 bytes are refused at 4096, while exactly 4096 are read whole.
  EXPECT_EQ(readSmallFile(s.file("big"), 4096).status, SmallFile::Outcome::TooLarge);
  EXPECT_EQ(readSmallFile(s.file("exact"), 4096).data.size(), 4096u);
  // A head read treats its number as a length to take, not a limit to enforce: 100 of the 5000
  // bytes come back with success.
  const SmallFile head = readFileHead(s.file("big"), 100);
  ASSERT_TRUE(head.ok());
  EXPECT_EQ(head.data, std::string(100, 'x'));
}

TEST(SmallFile, BackupsNeverReplaceEarlierOnes) {
  Scratch s;
  // Each round creates host.conf anew, because the previous round moved it away. The taken names
  // push the suffix on from .bad to .bad.1 and then .bad.2.
  for (const char* text : {"first", "second", "third"}) {
    s.write("host.conf", text);
    const std::string aside = moveAsideWithoutReplacing(s.file("host.conf"), ".bad");
    EXPECT_FALSE(aside.empty());
  }
  EXPECT_EQ(slurp(s.file("host.conf.bad")), "first");
  EXPECT_EQ(slurp(s.file("host.conf.bad.1")), "second");
  EXPECT_EQ(slurp(s.file("host.conf.bad.2")), "third");
  EXPECT_FALSE(fs::exists(s.file("host.conf")));
  EXPECT_TRUE(moveAsideWithoutReplacing(s.file("host.conf"), ".bad").empty());  // nothing to move
}

TEST(PictureLimits, DeclaredSizeIsCheckedBeforeDecoding) {
  test::LogCapture log;
  struct Case {
    const char* file;
    std::string why;  // "" when the picture loads
  } cases[] = {
      {"small-3x2.png", ""},
      {"small-8x8.jpg", ""},
      {"bomb-30000x30000.png", "30000x30000 pixels, more than the 4096x4096 pixels allowed"},
      {"wide-4097x1.png", "4097x1 pixels, more than the 4096x4096 pixels allowed"},
      {"jpeg-60000x60000.jpg", "60000x60000 pixels, more than the 4096x4096 pixels allowed"},
      {"gif-65535x65535.gif", "65535x65535 pixels, more than the 4096x4096 pixels allowed"},
      // Loaders that allocate before they tell the size are not used at all.
      {"bmp-30000x30000.bmp", "not a PNG, JPEG or GIF picture"},
      {"bmp-header-4gb.bmp", "not a PNG, JPEG or GIF picture"},
      {"xpm-30000x30000.xpm", "not a PNG, JPEG or GIF picture"},
  };
  // Each picture goes through both entries: loadPicture hands back the reason, while Image returns
  // null and logs it.
  for (const Case& c : cases) {
    std::string why;
    pixbuf::PixbufPtr p = pixbuf::loadPicture(corpus(c.file), pixbuf::kSpritePictureLimit, &why);
    EXPECT_EQ(p != nullptr, c.why.empty()) << c.file << ": " << why;
    if (!c.why.empty()) {
      EXPECT_EQ(why, c.why) << c.file;
    }
    auto image = glimvex::Image::initWithContentsOfFile(corpus(c.file));
    EXPECT_EQ(image != nullptr, c.why.empty()) << c.file;
    if (!c.why.empty()) {
      // The capture spans both loads, so a count of one means the refusal is logged once in total,
      // with path and reason.
      EXPECT_EQ(log.count("Cannot load image " + corpus(c.file) + ": " + c.why), 1) << c.file;
    }
  }
  int w = 0, h = 0;
  std::string why;
  // Reading the declared size succeeds even for a picture that loadPicture refuses; judging it is
  // left to checkPictureSize.
  ASSERT_TRUE(pixbuf::declaredPictureSize(corpus("bomb-30000x30000.png"), &w, &h, &why)) << why;
  EXPECT_EQ(w, 30000);
  EXPECT_EQ(h, 30000);
  EXPECT_EQ(pixbuf::checkPictureSize(w, h, pixbuf::kSourcePictureLimit),
            "30000x30000 pixels, more than the 64 megapixels allowed");
  // This limit is on the pixel count, not on each side: 8000 x 8000 is 64,000,000 and passes,
  // though both sides exceed 4096.
  EXPECT_EQ(pixbuf::checkPictureSize(8000, 8000, pixbuf::kSourcePictureLimit), "");  // a 64 MP photograph
  EXPECT_FALSE(pixbuf::declaredPictureSize(corpus("truncated.png"), &w, &h, &why));
}

TEST(PictureLimits, APictureFileThatIsAFifoIsRefusedAtOnce) {
  Scratch s;
  ASSERT_EQ(mkfifo(s.file("c0.png").c_str(), 0600), 0);
  test::LogCapture log;
  // Nobody writes to this FIFO, so a plain blocking open for reading would hang; bounded turns
  // that into a failure.
  auto image = bounded([&] { return glimvex::Image::initWithContentsOfFile(s.file("c0.png")); }, s.file("c0.png"));
  EXPECT_EQ(image, nullptr);
  EXPECT_EQ(log.count("Cannot load image " + s.file("c0.png") + ": is a FIFO"), 1);
}

}  // namespace
}  // namespace glimvex
