/*
 * Runs a private sway compositor without a real screen and drives it through its command-line
 * tools. The constructor checks the tools, prepares folders and a config, starts sway, waits for
 * its sockets, adds outputs and then keeps a virtual keyboard alive; each step relies on the ones
 * before. When one fails it leaves the reason in missing_ or failure_ and goes no further. Later
 * calls go through tool(), which runs one program against the sockets found at the start, and the
 * JSON answers are turned into plain structs. stop() ends the helpers before sway.
 */
#include "sway_support.h"

#include <fcntl.h>
#include <json-glib/json-glib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

namespace hosttest {
namespace {

// The setpriv arguments in the constructor spell out the same number, so the two must change
// together.
constexpr uid_t kNobody = 65534;



// Gives the exit code, or -1 when the child was ended by a signal or ran out of time. A child that
// is late is killed and reaped here, so the caller has nothing left to clean up.
int waitStatus(pid_t pid, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Tries `pred` once more after the deadline, so it runs at least once even with zero seconds. The
// time limits only new tries: a predicate that calls tool() can itself take up to ten seconds.
template <typename Pred>
bool within(double seconds, Pred pred) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

int member(JsonObject* o, const char* name) {
  return json_object_has_member(o, name) ? static_cast<int>(json_object_get_int_member(o, name)) : 0;
}
std::string text(JsonObject* o, const char* name) {
  // A member can be present but null. The getter would then return a null pointer, from which no
  // std::string may be made.
  if (!json_object_has_member(o, name) || JSON_NODE_HOLDS_NULL(json_object_get_member(o, name))) return "";
  return json_object_get_string_member(o, name);
}

// Walks the tree depth first and hands the name of the enclosing output down to the children, as a
// window's own node is not asked for it.
void collect(JsonObject* node, const std::string& output, std::vector<SwayWindow>& out) {
  std::string here = output;
  if (text(node, "type") == "output") here = text(node, "name");
  // Only nodes with both members are taken as windows. Outputs, workspaces and plain containers
  // are just walked through.
  if (json_object_has_member(node, "pid") && json_object_has_member(node, "shell")) {
    SwayWindow w;
    w.appId = text(node, "app_id");
    w.title = text(node, "name");
    w.shell = text(node, "shell");
    w.fullscreenMode = member(node, "fullscreen_mode");
    JsonObject* rect = json_object_get_object_member(node, "rect");
    JsonObject* content = json_object_get_object_member(node, "window_rect");
    // window_rect is relative to rect, so the sum is the content's place in the whole layout: 1280
    // and 2 give 1282. The size is that of the content, without borders.
    w.x = member(rect, "x") + member(content, "x");
    w.y = member(rect, "y") + member(content, "y");
    w.width = member(content, "width");
    w.height = member(content, "height");
    w.output = here;
    w.visible = json_object_has_member(node, "visible") && json_object_get_boolean_member(node, "visible");
    out.push_back(w);
  }
  for (const char* list : {"nodes", "floating_nodes"}) {
    if (!json_object_has_member(node, list)) continue;
    JsonArray* a = json_object_get_array_member(node, list);
    for (guint i = 0; i < json_array_get_length(a); ++i) collect(json_array_get_object_element(a, i), here, out);
  }
}

}  // namespace

HeadlessSway::HeadlessSway(int outputs, int width, int height) {
  // Checked before anything is created, so that a missing package ends up in missing_ and not
  // among the failures.
  for (const char* program : {"sway", "swaymsg", "grim", "wtype"}) {
    if (!onPath(program)) {
      missing_ = std::string(program) + " is not installed (packages sway grim wtype)";
      return;
    }
  }
  const bool root = geteuid() == 0;
  if (root && !onPath("setpriv")) {
    missing_ = "sway refuses root, and setpriv (util-linux) is not there to run it as nobody";
    return;
  }
  runtime_ = dir_.file("runtime");
  const std::string home = dir_.file("home");
  std::filesystem::create_directories(runtime_);
  std::filesystem::create_directories(home);
  // sway's user must reach its folders: the runtime folder is its own, 0700.
  chmod(dir_.path().c_str(), 0755);
  chmod(runtime_.c_str(), 0700);
  // Only root can and needs to give the folders away. Otherwise sway runs as the user who made
  // them.
  if (root && (chown(runtime_.c_str(), kNobody, kNobody) != 0 || chown(home.c_str(), kNobody, kNobody) != 0)) {
    failure_ = "cannot hand the runtime folder to nobody";
    return;
  }
  const std::string config = dir_.file("config");
  {
    std::ofstream c(config);
    c << "xwayland disable\n";
    // The outputs stand side by side from left to right. With a width of 640 the second starts at
    // x = 640. Lines for outputs that do not exist yet are kept by sway and applied when they
    // appear.
    for (int i = 1; i <= outputs; ++i)
      c << "output HEADLESS-" << i << " resolution " << width << "x" << height << " position " << (i - 1) * width
        << " 0\n";
  }
  // Written by this process but read by sway, which may run as nobody, so it must be readable
  // whatever the umask.
  chmod(config.c_str(), 0644);

  std::vector<std::string> args;
  if (root) args = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  args.insert(args.end(), {"sway", "--config", config});
  // A complete environment and not an addition, so the caller's own display cannot reach sway. The
  // pixman renderer draws in software and needs no graphics card.
  const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + home, "XDG_RUNTIME_DIR=" + runtime_,
                                        "WLR_BACKENDS=headless", "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1"};
  pid_ = spawnWith(args, env, dir_.file("sway.out"), dir_.file("sway.log"));
  if (pid_ <= 0) {
    failure_ = "cannot start sway";
    return;
  }
  // sway names its sockets itself: wayland-N and sway-ipc.UID.PID.sock.
  const bool up = within(15, [&] {
    for (const auto& e : std::filesystem::directory_iterator(runtime_)) {
      const std::string name = e.path().filename().string();
      // The lock file next to the socket, such as wayland-1.lock, begins the same way and must not
      // be taken for it.
      if (name.rfind("wayland-", 0) == 0 && name.find(".lock") == std::string::npos) socket_ = e.path().string();
      if (name.rfind("sway-ipc.", 0) == 0) ipc_ = e.path().string();
    }
    // The sockets can exist before sway answers, so a real request has to succeed too. It comes
    // last because tool() needs both paths.
    return !socket_.empty() && !ipc_.empty() && tool({"swaymsg", "-t", "get_version"}) == 0;
  });
  if (!up) {
    failure_ = "sway did not start: " + readFile(dir_.file("sway.log"));
    return;
  }
  // Starts at 2 because the headless backend comes up with one output already.
  for (int i = 2; i <= outputs; ++i) {
    if (!command("create_output")) {
      failure_ = "swaymsg create_output failed";
      return;
    }
  }
  // Waits until the outputs are listed as active, as windows and screenshots depend on them. The
  // parameter hides the method of the same name, hence this->.
  if (!within(10, [&] { return static_cast<int>(this->outputs().size()) == outputs; })) {
    failure_ = "sway did not make " + std::to_string(outputs) + " outputs";
    return;
  }
  // Without input devices the seat has a keyboard only while a wtype runs,
  // and a client that binds it when it appears misses the keys typed at
  // once: a wtype that only waits keeps one there, as a real keyboard is.
  keyboard_ = spawnWith({"wtype", "-s", "3600000"},
                        {"PATH=/usr/bin:/bin", "WAYLAND_DISPLAY=" + socket_, "XDG_RUNTIME_DIR=" + runtime_},
                        "/dev/null", dir_.file("keyboard.log"));
  std::string seats;
  if (keyboard_ <= 0 || !within(10, [&] {
        return tool({"swaymsg", "-r", "-t", "get_seats"}, &seats) == 0 && seats.find("keyboard") != std::string::npos;
      }))
    failure_ = "no virtual keyboard on sway's seat";
}

HeadlessSway::~HeadlessSway() { stop(); }

void HeadlessSway::stop() {
  // The helpers are clients of sway, so they go first, while it still runs. Setting each pid to -1
  // makes stop() repeatable, and the destructor calls it again.
  for (pid_t* helper : {&keyboard_, &pointer_}) {
    if (*helper <= 0) continue;
    kill(*helper, SIGTERM);
    waitStatus(*helper, 5);  // killed when it does not end by then
    *helper = -1;
  }
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitStatus(pid_, 5);
  pid_ = -1;
}

std::map<std::string, std::string> HeadlessSway::clientEnvironment() const {
  // The display is given as the socket's full path, which libwayland takes as it is, so a client
  // finds it without sway's runtime folder.
  return {{"WAYLAND_DISPLAY", socket_}, {"SWAYSOCK", ipc_}};
}

// Each call overwrites the same two files, so calls must not overlap. `out` is filled even when
// the tool fails, but is left alone when it could not be started.
int HeadlessSway::tool(const std::vector<std::string>& args, std::string* out) const {
  const std::string outPath = dir_.file("tool.out"), errPath = dir_.file("tool.err");
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "WAYLAND_DISPLAY=" + socket_, "SWAYSOCK=" + ipc_,
                                  "XDG_RUNTIME_DIR=" + runtime_};
  const pid_t pid = spawnWith(args, env, outPath, errPath);
  if (pid <= 0) return -1;
  const int status = waitStatus(pid, 10);
  if (out) *out = readFile(outPath);
  return status;
}

std::vector<SwayWindow> HeadlessSway::windows() const {
  std::string json;
  std::vector<SwayWindow> out;
  // A failed request looks the same as no windows, so callers that wait for a window can simply
  // ask again.
  if (tool({"swaymsg", "-r", "-t", "get_tree"}, &json) != 0) return out;
  JsonParser* parser = json_parser_new();
  if (json_parser_load_from_data(parser, json.c_str(), -1, nullptr) && JSON_NODE_HOLDS_OBJECT(json_parser_get_root(parser)))
    collect(json_node_get_object(json_parser_get_root(parser)), "", out);
  // Frees the whole JSON tree. This is fine by now, because collect() has copied the texts into
  // strings.
  g_object_unref(parser);
  return out;
}

std::optional<SwayWindow> HeadlessSway::window(const std::string& appId) const {
  // The first match in tree order wins when several windows share an app id.
  for (const SwayWindow& w : windows())
    if (w.appId == appId) return w;
  return std::nullopt;
}

std::vector<SwayOutput> HeadlessSway::outputs() const {
  std::string json;
  std::vector<SwayOutput> out;
  if (tool({"swaymsg", "-r", "-t", "get_outputs"}, &json) != 0) return out;
  JsonParser* parser = json_parser_new();
  if (json_parser_load_from_data(parser, json.c_str(), -1, nullptr) && JSON_NODE_HOLDS_ARRAY(json_parser_get_root(parser))) {
    JsonArray* a = json_node_get_array(json_parser_get_root(parser));
    for (guint i = 0; i < json_array_get_length(a); ++i) {
      JsonObject* o = json_array_get_object_element(a, i);
      // Disabled outputs are listed too, but are not there for clients.
      if (json_object_has_member(o, "active") && !json_object_get_boolean_member(o, "active")) continue;
      JsonObject* rect = json_object_get_object_member(o, "rect");
      out.push_back({text(o, "name"), member(rect, "x"), member(rect, "y"), member(rect, "width"), member(rect, "height")});
    }
  }
  g_object_unref(parser);
  return out;
}

Picture HeadlessSway::screenshot(const std::string& output) const {
  const std::string path = dir_.file("shot.png");
  // Without this, a grim that writes nothing could leave the previous picture to be taken for the
  // new one.
  std::remove(path.c_str());
  std::vector<std::string> args = {"grim"};
  // Without a name, grim captures all outputs in one picture.
  if (!output.empty()) args.insert(args.end(), {"-o", output});
  args.push_back(path);
  if (tool(args) != 0) return {};
  return loadPicture(path);
}

// Each wtype is a new virtual keyboard with a keymap of its own; a key sent
// the moment it is made can be dropped before sway takes that keymap in (one
// run in ten under load lost the key that opens the settings), so wtype waits
// a moment first.
bool HeadlessSway::key(const std::string& name) const {
  // One character, such as "p", is typed as text. Longer names, such as "Escape", are passed with
  // -k as key names.
  if (name.size() == 1) return tool({"wtype", "-s", "100", name}) == 0;
  return tool({"wtype", "-s", "100", "-k", name}) == 0;
}

bool HeadlessSway::addPointer(const std::string& program) {
  // One pointer is enough, so a later call starts nothing. The program has to keep running, as its
  // virtual pointer leaves the seat with it.
  if (pointer_ > 0) return true;
  pointer_ = spawnWith({program}, {"PATH=/usr/bin:/bin", "WAYLAND_DISPLAY=" + socket_}, dir_.file("pointer.out"),
                       dir_.file("pointer.log"));
  std::string seats;
  return pointer_ > 0 && within(10, [&] {
           // The quotes are part of the search, so that only the whole word as a JSON string
           // counts and not a device name containing it.
           return tool({"swaymsg", "-r", "-t", "get_seats"}, &seats) == 0 && seats.find("\"pointer\"") != std::string::npos;
         });
}

bool HeadlessSway::command(const std::string& command) const { return tool({"swaymsg", command}) == 0; }

// The rectangle is cut to the picture, so it may stick out: x = -10 with width 30 counts columns 0
// to 19. One wholly outside gives 0.
long litPixelsIn(const Picture& p, int x, int y, int width, int height) {
  long n = 0;
  for (int yy = std::max(0, y); yy < std::min(p.height, y + height); ++yy)
    for (int xx = std::max(0, x); xx < std::min(p.width, x + width); ++xx) {
      const unsigned char* c = p.at(xx, yy);
      n += (c[0] | c[1] | c[2]) != 0;
    }
  return n;
}

int coloursIn(const Picture& p, int x, int y, int width, int height, int limit) {
  std::set<uint32_t> seen;
  for (int yy = std::max(0, y); yy < std::min(p.height, y + height); ++yy)
    for (int xx = std::max(0, x); xx < std::min(p.width, x + width); ++xx) {
      const unsigned char* c = p.at(xx, yy);
      // Coarse, so that a colour is a colour of the photograph, not noise.
      seen.insert((c[0] >> 4) << 8 | (c[1] >> 4) << 4 | (c[2] >> 4));
      // Stops as soon as `limit` colours are seen, so the result means "at least this many" when
      // it equals the limit.
      if (static_cast<int>(seen.size()) >= limit) return limit;
    }
  return static_cast<int>(seen.size());
}

}  // namespace hosttest
