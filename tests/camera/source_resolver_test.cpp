// How a source string is understood, before any pipeline exists.
#include <gtest/gtest.h>

#include "camera/source_resolver.h"
#include "support.h"

namespace {

using glimvex::SourceKind;

// Files are written before the table because the resolver judges what is on disk: `clip` and
// `disguised` both end in .webm, yet one must come back as a video and the other as a picture.
TEST(SourceResolver, EachFormOfSourceIsRecognised) {
  camtest::TempDir dir;
  const std::string png = dir.file("picture.png");
  const std::string clip = dir.file("clip.webm");
  const std::string disguised = dir.file("picture-named.webm");  // a PNG whatever its name says
  camtest::writePng(png, 8, 8, [](int, int) { return camtest::Rgb{1, 2, 3}; });
  camtest::writePng(disguised, 8, 8, [](int, int) { return camtest::Rgb{1, 2, 3}; });
  camtest::writeWebm(clip, 2, 10);
  struct Case {
    std::string source;
    SourceKind kind;
    std::string path;
  };
  const Case cases[] = {
      {"", SourceKind::DefaultCamera, ""},
      {"default", SourceKind::DefaultCamera, ""},
      {"test", SourceKind::TestPattern, ""},
      {"test:ball", SourceKind::TestPattern, ""},
      {"/dev/null", SourceKind::V4l2Device, "/dev/null"},
      {png, SourceKind::StillImage, png},
      {disguised, SourceKind::StillImage, disguised},
      {clip, SourceKind::VideoFile, clip},
      {"file://" + clip, SourceKind::VideoFile, clip},
      {"rtsp://127.0.0.1:8554/cam", SourceKind::Uri, ""},
      {"fd://0", SourceKind::Uri, ""},
      {"/dev/video-none", SourceKind::Invalid, ""},
      {dir.file("nothing.webm"), SourceKind::Invalid, ""},
      {"test:", SourceKind::Invalid, ""},
  };
  for (const Case& c : cases) {
    const auto resolved = glimvex::resolveSource(c.source);
    EXPECT_EQ(resolved.kind, c.kind) << c.source << ": " << resolved.error;
    EXPECT_EQ(resolved.path, c.path) << c.source;
    // Holds in both directions: a usable source that carries a message fails here, and so does a
    // refusal without a reason.
    EXPECT_EQ(resolved.error.empty(), c.kind != SourceKind::Invalid) << c.source;
  }
  EXPECT_TRUE(glimvex::resolveSource("test").moving);
  EXPECT_FALSE(glimvex::resolveSource("test:smpte").moving);
  // Two names that fell back to one default pattern would still pass the kind checks, so the
  // patterns themselves are compared.
  EXPECT_NE(glimvex::resolveSource("test:ball").pattern, glimvex::resolveSource("test:smpte").pattern);
  // Files become URIs that survive odd characters in their names.
  const std::string odd = dir.file("a b#c?.png");
  camtest::writePng(odd, 8, 8, [](int, int) { return camtest::Rgb{1, 2, 3}; });
  // In a URI '#' starts a fragment and '?' a query, so both must be escaped along with the space.
  // Feeding the location back in has to give the original path, which proves that the escaping can
  // be undone.
  const auto resolved = glimvex::resolveSource(odd);
  EXPECT_EQ(resolved.kind, SourceKind::StillImage);
  EXPECT_EQ(resolved.location.find(' '), std::string::npos);
  EXPECT_EQ(glimvex::resolveSource(resolved.location).path, odd);
}

TEST(SourceResolver, PicturesAreCheckedForTheirDeclaredSizeBeforeAnyDecoding) {
  const std::string corpus = std::string(GLIMVEX_TEST_SOURCE_DIR) + "/tests/fuzz/corpus/image/";
  struct Case {
    std::string file;
    std::string error;  // "" when usable
  };
  // The rows with an empty error need their file to be present on the machine, the second one from
  // matplotlib's sample data.
  const Case cases[] = {
      {corpus + "small-3x2.png", ""},
      {"/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg", ""},
      // 69 bytes that declare 30000 x 30000: 3.6 GB once decoded.
      {corpus + "bomb-30000x30000.png",
       "refusing the picture " + corpus + "bomb-30000x30000.png: 30000x30000 pixels, more than the 64 megapixels allowed"},
      {corpus + "jpeg-60000x60000.jpg",
       "refusing the picture " + corpus + "jpeg-60000x60000.jpg: 60000x60000 pixels, more than the 64 megapixels allowed"},
      {corpus + "truncated.png", "cannot use the picture " + corpus + "truncated.png: "},
  };
  for (const Case& c : cases) {
    const auto resolved = glimvex::resolveSource(c.file);
    if (c.error.empty()) {
      EXPECT_EQ(resolved.kind, SourceKind::StillImage) << c.file << ": " << resolved.error;
    } else {
      EXPECT_EQ(resolved.kind, SourceKind::Invalid) << c.file;
      // Only the start is compared, since the truncated row stops at ": " and leaves the wording
      // that follows open. An error shorter than the expected text gives a shorter substr, so it
      // fails the comparison and does not throw.
      EXPECT_EQ(resolved.error.substr(0, c.error.size()), c.error) << resolved.error;
    }
  }
}

}  // namespace
