#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

#include "host/frontends.h"
#include "host/recorder.h"
#include "host/session.h"
#include "module/GlimvexView.h"
#include "platform/gl/egl_surface.h"
#include "platform/core/output_file.h"
#include "platform/media/png_writer.h"
#include "platform/core/i18n.h"
#include "platform/core/log.h"
#include "platform/core/run_loop.h"
#include "platform/core/stop_signals.h"

namespace glimvex::host {
namespace {

// Headless time: one frame every 0.025 s of the virtual clock, 40 a second.
constexpr double kFrameSeconds = 0.025;
constexpr int kFramesPerSecond = 40;

// Two names for one file: the same file, FIFO or pipe (a device such as
// /dev/null may take several outputs), or the same name once links and dots
// are resolved.
bool sameTarget(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0) {
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino && !S_ISCHR(sa.st_mode);
  }
  auto resolved = [](const std::string& path) {
    std::error_code ec;
    const std::string target = linkTarget(path);
    const std::filesystem::path p = std::filesystem::weakly_canonical(
        std::filesystem::absolute(target.empty() ? path : target, ec), ec);
    return p.lexically_normal().string();
  };
  return resolved(a) == resolved(b);
}

// A numbered series whose folder is really /proc (a link to /dev/fd, say):
// its frames would go to the process's own descriptors.
bool seriesIntoProc(const std::string& first) {
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::absolute(first, ec).parent_path();
  const std::string real = std::filesystem::canonical(folder, ec).string();
  return !ec && (real == "/proc" || real.rfind("/proc/", 0) == 0);
}

// A missing folder is reported before any frame is rendered.
bool folderExists(const std::string& file, std::string* why) {
  std::filesystem::path dir = std::filesystem::path(file).parent_path();
  if (dir.empty()) return true;
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return true;
  *why = format(_("cannot write %s: no folder %s"), file.c_str(), dir.string().c_str());
  return false;
}

// "frame N of M, F frames/s, T left" on a terminal's standard error, redrawn
// in place a few times a second; nothing at all when standard error is a
// file or a pipe, whose readers want only the messages.
class Progress {
 public:
  explicit Progress(int total) : total_(total), shown_(isatty(STDERR_FILENO) == 1) {}
  ~Progress() { end(); }

  void frameDone(int frame) {
    if (!shown_) return;
    const auto now = std::chrono::steady_clock::now();
    if (frame == 1) start_ = now;
    if (frame != total_ && frame != 1 && now - lastDrawn_ < std::chrono::milliseconds(250)) return;
    lastDrawn_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double rate = frame > 1 && seconds > 0 ? (frame - 1) / seconds : 0;
    std::string left = "--";
    if (rate > 0) {
      const long s = static_cast<long>((total_ - frame) / rate + 0.5);
      char text[32];
      if (s >= 60) {
        std::snprintf(text, sizeof text, "%ld min %02ld s", s / 60, s % 60);
      } else {
        std::snprintf(text, sizeof text, "%ld s", s);
      }
      left = text;
    }
    // \033[K clears what a longer earlier line left behind.
    std::fprintf(stderr, "\rglimvex: frame %d of %d, %.1f frames/s, %s left\033[K", frame, total_, rate,
                 left.c_str());
    std::fflush(stderr);
    drawn_ = true;
  }
  // Ends the line, so that what follows starts on a line of its own.
  void end() {
    if (!drawn_) return;
    std::fputc('\n', stderr);
    drawn_ = false;
  }

 private:
  int total_;
  bool shown_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_{};
  std::chrono::steady_clock::time_point lastDrawn_{};
};

constexpr const char* kStandardOutputPath = "/dev/stdout";

// The file an output name stands for: "-" is standard output.
std::string target(const std::string& name) { return name == kStandardOutputName ? kStandardOutputPath : name; }

}  // namespace

int runHeadless(const Options& o) {
  // From the start: a stop request must never leave half-written files.
  catchStopSignals();
  // A reader that goes away is an error to report, not a reason to die.
  std::signal(SIGPIPE, SIG_IGN);

  Progress progress(o.frames);
  auto failure = [&progress](const std::string& message) {
    progress.end();
    // A reader that had enough (`| head -c 100`) is no failure to report:
    // the run ends as `cat` ends there, quietly.
    if (aReaderWentAway()) return kReaderWentAwayStatus;
    tellError("%s", message.c_str());
    return 1;
  };
  const bool pictureToStandardOutput = o.output && o.output->text() == kStandardOutputName;
  const std::optional<PictureFormat> pictureFormat =
      !o.output || pictureToStandardOutput ? std::optional<PictureFormat>(PictureFormat::PNG)
                                           : pictureFormatFor(o.output->fileFor(1));
  if (!pictureFormat) {
    return failure(format(_("cannot write %s: pictures are %s"), o.output->fileFor(1).c_str(), supportedPictureNames()));
  }
  if (!o.record.empty() && !videoFormatFor(o.record)) {
    return failure(format(_("cannot record %s: videos are %s"), o.record.c_str(), supportedVideoNames()));
  }
  {
    // One file each: two outputs at one name would overwrite each other.
    std::vector<std::pair<std::string, std::string>> named;
    if (o.output && !o.output->numbered()) named.emplace_back("--output", o.output->fileFor(o.frames));
    if (!o.record.empty()) named.emplace_back("--record", o.record);
    if (!o.dumpSwarm.empty()) named.emplace_back("--dump-swarm", o.dumpSwarm);
    for (size_t i = 0; i < named.size(); ++i) {
      if (named[i].second == kStandardOutputName) {
        // Pictures and videos are bytes no terminal shows.
        if (named[i].first != "--dump-swarm" && isatty(STDOUT_FILENO)) {
          return failure(format(_("%s - writes to standard output, which is a terminal here; redirect it to a file "
                                  "(> swarm.png) or a program (| display)"),
                                named[i].first.c_str()));
        }
        named[i].second = kStandardOutputPath;
      }
    }
    for (size_t i = 0; i < named.size(); ++i) {
      for (size_t j = i + 1; j < named.size(); ++j) {
        if (named[i].second == kStandardOutputPath && named[j].second == kStandardOutputPath) {
          return failure(format(_("%s and %s both write to standard output; give one of them a file"),
                                named[i].first.c_str(), named[j].first.c_str()));
        }
        if (sameTarget(named[i].second, named[j].second)) {
          return failure(format(_("%s and %s name the same file %s; give each its own"), named[i].first.c_str(),
                                named[j].first.c_str(), named[j].second.c_str()));
        }
      }
    }
  }
  if (o.output && o.output->numbered() && seriesIntoProc(o.output->fileFor(1))) {
    return failure(format(_("cannot write %s: a frame counter cannot number /dev/fd/ or /proc/ names"),
                          o.output->fileFor(1).c_str()));
  }

  // Every target is checked, and the single files are opened, before any
  // work: a folder in the way or a missing permission is said at once. The
  // process is still single-threaded here, so a stop request interrupts a
  // FIFO that waits for its reader.
  std::string why;
  const bool everyFrame = o.output && o.output->numbered();
  std::unique_ptr<OutputFile> lastPicture, recordFile, dumpFile;
  if (o.output) {
    const std::string first = target(o.output->fileFor(everyFrame ? 1 : o.frames));
    if (!folderExists(first, &why)) return failure(why);
    if (everyFrame ? !OutputFile::check(first, &why) : !(lastPicture = OutputFile::open(first, &why)))
      return failure(why);
  }
  const std::string recordPath = target(o.record), dumpPath = target(o.dumpSwarm);
  if (!o.record.empty()) {
    if (!folderExists(recordPath, &why)) return failure(why);
    if (!(recordFile = OutputFile::open(recordPath, &why))) return failure(format(_("cannot record: %s"), why.c_str()));
  }
  if (!o.dumpSwarm.empty()) {
    if (!folderExists(dumpPath, &why)) return failure(why);
    if (!(dumpFile = OutputFile::open(dumpPath, &why)))
      return failure(format(_("cannot dump the swarm: %s"), why.c_str()));
  }
  if (stopSignal()) return failure(_("interrupted before the first frame; nothing written"));

  std::unique_ptr<GLSurface> surface = createOffscreenSurface(o.width, o.height, &why);
  if (!surface) return failure(format(_("cannot render offscreen: %s"), why.c_str()));

  std::unique_ptr<VideoRecorder> recorder;
  if (recordFile) {
    recorder = VideoRecorder::open(std::move(recordFile), o.width, o.height, kFramesPerSecond, &why);
    if (!recorder) return failure(format(_("cannot record: %s"), why.c_str()));
  }

  VirtualRunLoop clock;
  SessionSettings settings = settingsFrom(o);
  settings.pacedClock = [&clock] { return clock.now(); };
  // A source the user named must be used: a batch render of the no-camera
  // picture instead would be a failure reported as success. --auto picks its
  // source itself and falls back.
  settings.cameraRequired = o.camera.has_value() && !o.autoFallback;
  const std::string source = o.camera ? *o.camera : _("the default camera");

  Session session(settings, *surface, clock);
  session.create(o.width, o.height);
  if (!session.hasCamera()) {
    const std::string& noCamera = session.view().cameraError();
    if (settings.cameraRequired) return failure(format(_("cannot open the camera source %s: %s"), source.c_str(), noCamera.c_str()));
    if (dumpFile) return failure(format(_("no swarm to dump: the camera could not be opened (%s)"), noCamera.c_str()));
  }
  session.start();

  std::vector<unsigned char> pixels;
  auto grab = [&]() -> bool {
    int w = 0, h = 0;
    if (!session.readOpaquePixels(pixels, w, h) || w != o.width || h != o.height) {
      why = _("cannot read the rendered frame back");
      return false;
    }
    return true;
  };
  // What an early end leaves: the complete frames of a numbered series stay.
  auto ended = [&](const std::string& what, int frame) {
    // TRANSLATORS: "interrupted at frame 12" and the like
    std::string text = format(_("%s at frame %d"), what.c_str(), frame);
    const int kept = everyFrame ? frame - 1 : 0;
    if (kept == 0) return failure(format(_("%s; nothing written"), text.c_str()));
    text = kept == 1 ? format(_("%s; kept the 1 complete frame %s"), text.c_str(), o.output->fileFor(1).c_str())
                     : format(ngettext("%s; kept the %d complete frame %s to %s",
                                       "%s; kept the %d complete frames %s to %s", static_cast<unsigned long>(kept)),
                              text.c_str(), kept, o.output->fileFor(1).c_str(), o.output->fileFor(kept).c_str());
    if (recorder && dumpFile) text = format(_("%s; no video, no dump written"), text.c_str());
    else if (recorder) text = format(_("%s; no video written"), text.c_str());
    else if (dumpFile) text = format(_("%s; no dump written"), text.c_str());
    return failure(text);
  };

  for (int frame = 1; frame <= o.frames; ++frame) {
    if (stopSignal()) {
      session.stop();
      return ended(_("interrupted"), frame);
    }
    clock.advance(kFrameSeconds);  // the camera refresh fires on the way
    session.tick();
    if (session.cameraFailed(&why)) {
      session.stop();
      return ended(format(_("the camera source %s stopped delivering pictures (%s)"), source.c_str(), why.c_str()),
                   frame);
    }
    if (everyFrame || recorder) {
      if (!grab()) return failure(why);
      if (everyFrame && !writePNG(o.output->fileFor(frame), pixels.data(), o.width, o.height, &why, *pictureFormat)) {
        // A write that waited for a reader and was stopped: the same end as a stop between frames.
        if (stopSignal()) return ended(_("interrupted"), frame);
        return failure(why);
      }
      if (recorder && !recorder->addFrame(pixels.data(), &why)) {
        if (stopSignal()) return ended(_("interrupted"), frame);
        return failure(format(_("recording failed: %s"), why.c_str()));
      }
    }
    progress.frameDone(frame);
  }
  progress.end();

  // After the last frame, each output in turn; a stop ends the one being written.
  auto interrupted = [&](const std::string& path) {
    return failure(format(_("interrupted while writing %s"), path.c_str()));
  };
  if (lastPicture) {
    if (!grab()) return failure(why);
    if (!writePNG(*lastPicture, pixels.data(), o.width, o.height, &why, *pictureFormat)) {
      return stopSignal() ? interrupted(lastPicture->path()) : failure(why);
    }
  }
  if (dumpFile) {
    if (!session.view().dumpSwarm(*dumpFile, &why)) {
      return stopSignal() ? interrupted(dumpPath) : failure(format(_("cannot dump the swarm: %s"), why.c_str()));
    }
  }
  session.stop();
  if (recorder && !recorder->finish(&why)) {
    return stopSignal() ? interrupted(recordPath) : failure(format(_("recording failed: %s"), why.c_str()));
  }
  return 0;
}

}  // namespace glimvex::host
