// Installing an update against the fake backend and a download host on loopback: the progress messages,
// the verification against the test key, the installer (a shell script) started with its arguments and the
// program ended, and every bad answer refused with nothing started and no file left behind.
#include "update/install.h"

#include <sys/stat.h>

#include <mutex>
#include <sstream>

#include <boost/asio/detached.hpp>

#include <gtest/gtest.h>

#include "private_mount.h"
#include "support/async.h"
#include "support/scoped_env.h"
#include "update/minisign.h"
#include "update_rig.h"

namespace kivo {
namespace {

using testing::DownloadReply;
using testing::Fault;
using testing::read_text_file;
using testing::TempDir;
using testing::UpdateRig;
using testing::write_text_file;

// Keeps the messages in the order they were sent. The lock is needed because the install sends
// from the runtime's threads while the test reads.
class RecordingChannel : public IpcChannel {
 public:
  std::uint64_t id() const override { return 7; }
  void send(const OrderedJson& message) override {
    std::lock_guard lock(mutex_);
    messages_.push_back(message);
  }
  // Returns a copy, so a test can walk through it while further messages arrive.
  std::vector<OrderedJson> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<OrderedJson> messages_;
};

// Holds what an update run needs: the rig with its backend and download host, an installer script
// and two signing keys. A test calls offer() to publish a release and then runs install_update.
// Runs that are expected to fail go through install() and are judged by the error; runs that
// should succeed are spawned detached and judged by the marker file and the exit code.
class InstallTest : public ::testing::Test {
 protected:
  InstallTest() : other_key(rig.keys_dir / "other") {
    // The installer: a script that writes the arguments it was started with, padded so that it arrives in
    // several pieces.
    std::string script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + marker.string() + ".part'\n";
    // The rename makes the marker appear with its full content, so installer_arguments() can read
    // it as soon as it exists.
    script += "mv '" + marker.string() + ".part' '" + marker.string() + "'\n";
    // Each line has 2 + 60 + 1 = 63 bytes, so the padding alone is 63000 bytes: four pieces of 16
    // KiB, and more than the 32 KiB file system used below can hold.
    for (int i = 0; i < 1000; ++i)
      script += "# " + std::string(60, static_cast<char>('a' + i % 26)) + "\n";
    // The key signs the file while the host serves `bytes`, so both must hold the same text for
    // the signature to fit.
    write_text_file(installer, script);
    bytes = script;
  }

  // Serves the installer with `reply`'s delivery (its body is the installer unless set) and offers it.
  void offer(DownloadReply reply, std::string signature, const std::string& version = "1.0.1") {
    // An empty body stands for the installer, so a download that is really empty cannot be offered
    // through this method.
    if (reply.body.empty()) reply.body = bytes;
    rig.downloads.serve("/kivo-installer", std::move(reply));
    rig.backend.set_release(UpdateRig::release(version, rig.downloads.url("/kivo-installer"), signature));
  }

  // Waits for the result. It uses the channel of the moment, so a case that wants a fresh one must
  // replace it before the call.
  Status install() { return testing::run_task(rig.runtime, install_update(rig.app, channel)); }

  // The installers go to this folder unless a test changes installer_dir, so an empty list after a
  // failure means the download was removed.
  std::vector<std::string> temp_entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(rig.temp.path()))
      names.push_back(entry.path().filename().string());
    return names;
  }

  std::vector<std::string> types() const {
    std::vector<std::string> out;
    for (const auto& message : channel->messages())
      out.push_back(message["type"].get<std::string>());
    return out;
  }

  // The installer's arguments once it has run (one per line), or none within a few seconds.
  std::optional<std::vector<std::string>> installer_arguments() const {
    // Looks every 10 ms, 500 times at most, which makes about 5 seconds.
    for (int i = 0; i < 500 && !std::filesystem::exists(marker); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!std::filesystem::exists(marker)) return std::nullopt;
    // The script prints one argument per line, so an argument that contains a space still comes
    // back as a single entry.
    std::vector<std::string> lines;
    std::istringstream text(read_text_file(marker));
    for (std::string line; std::getline(text, line);)
      lines.push_back(line);
    return lines;
  }

  // The order of declaration matters: other_key is built from rig.keys_dir, and installer and
  // marker from files, so rig and files must come first.
  UpdateRig rig;
  TempDir files;
  std::filesystem::path installer = files / "installer.sh";
  std::filesystem::path marker = files / "installer-ran";
  std::string bytes;
  testing::SigningKey other_key;
  std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();
};

TEST_F(InstallTest, DownloadsVerifiesStartsTheInstallerAndEnds) {
  const struct {
    std::string name;
    bool legacy;
    bool content_length;
    bool redirected;
  } cases[] = {
      {"prehashed signature, announced length", false, true, false},
      {"legacy signature, no length", true, false, false},
      {"through a redirect", false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The marker of the case before would otherwise pass for this one's.
    std::filesystem::remove(marker);
    DownloadReply reply;
    reply.piece = 16 * 1024;
    reply.content_length = c.content_length;
    offer(reply, rig.key.signature(installer, c.legacy));
    // The release now points to /moved, which leads to the installer that offer() has already put
    // in place. The signature is still that of the final file, not of the redirect's own body.
    if (c.redirected) {
      DownloadReply moved;
      moved.status = 302;
      moved.body = "moved here";
      moved.location = rig.downloads.url("/kivo-installer");
      rig.downloads.serve("/moved", moved);
      rig.backend.set_release(
          UpdateRig::release("1.0.1", rig.downloads.url("/moved"), rig.key.signature(installer, c.legacy)));
    }
    App& app = rig.app;
    // The result is not waited for; what counts is what a success leaves behind, the marker and
    // the exit code.
    asio::co_spawn(rig.runtime.executor(), install_update(app, channel), asio::detached);

    const auto arguments = installer_arguments();
    ASSERT_TRUE(arguments) << "the installer did not run";
    // "two words" must arrive as one argument; split at the space, it would make the list one
    // entry longer.
    EXPECT_EQ(*arguments, (std::vector<std::string>{"/PASSIVE", "/RELAUNCH", "/UPDATE", "/ARGS",
                                                    "--minimized", "two words"}));
    // The installer can write its marker before the program has asked to end, so the exit code
    // gets up to 2 seconds more.
    for (int i = 0; i < 200 && !rig.shell.exit_code(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(rig.shell.exit_code(), 0);

    // Progress for every piece, the running count and the announced length, then "finished".
    const auto messages = channel->messages();
    // Two progress messages and the final one at least, which shows that progress is sent during
    // the download and not just at its end.
    ASSERT_GE(messages.size(), 3u);
    std::uint64_t last = 0;
    for (std::size_t i = 0; i + 1 < messages.size(); ++i) {
      ASSERT_EQ(messages[i]["type"], "progress");
      // Compares the text and not the fields, because the order of the keys, "type" and then
      // "downloaded", is part of the check.
      EXPECT_EQ(messages[i].dump().find(R"({"type":"progress","downloaded":)"), 0u) << messages[i].dump();
      const auto downloaded = messages[i]["downloaded"].get<std::uint64_t>();
      // The count is a running total that starts above 0, so a repeated total or a message for no
      // bytes fails here.
      EXPECT_GT(downloaded, last);
      last = downloaded;
      if (c.content_length) {
        EXPECT_EQ(messages[i]["total"], bytes.size());
      } else {
        // Without an announced length the total is null, not 0 or a guess.
        EXPECT_TRUE(messages[i]["total"].is_null());
      }
    }
    EXPECT_EQ(last, bytes.size());
    EXPECT_EQ(messages.back().dump(), R"({"type":"finished"})");

    // The installer runs from a file of the user's own in the temporary folder.
    const auto left = temp_entries();
    // After a success the installer's file stays, as the started script runs from it. It is
    // removed below so that the next case again finds exactly one.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].starts_with("kivo-1.0.1-installer-")) << left[0];
    struct stat info {};
    ASSERT_EQ(::stat((rig.temp / left[0]).c_str(), &info), 0);
    // The mask drops the file type bits; 0700 lets the owner alone read, write and run the file.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(read_text_file(rig.temp / left[0]), bytes);
    std::filesystem::remove(rig.temp / left[0]);

    const auto requests = rig.downloads.requests();
    ASSERT_FALSE(requests.empty());
    // After a redirect the last request is the one to the new address, so the headers are checked
    // there as well.
    EXPECT_EQ(requests.back().accept, "application/octet-stream");
    EXPECT_EQ(requests.back().user_agent, "kivo-updater/1.0.0");
    channel = std::make_shared<RecordingChannel>();
  }
}

// Each case arranges one fault and then goes through the same checks: the error text, how far the
// messages got, no file left and no exit. The faults are kept apart, so that a case fails for its
// own reason and not for another one.
TEST_F(InstallTest, RefusesBadAnswersWithNothingStarted) {
  const std::string good = rig.key.signature(installer);
  std::string altered = bytes;
  // Flips a single bit and keeps the length, so only the signature can tell the difference.
  altered[100] ^= 0x20;
  const std::filesystem::path page = files / "page.html";
  write_text_file(page, "<html><body>Not an installer</body></html>");
  // Signed with the right key, so the page passes the signature check and is refused for its
  // format alone.
  const std::string signed_page = rig.key.signature(page);

  DownloadReply whole;
  DownloadReply cut;
  // Both cut replies stop at half of the installer. The first still has its announced length to
  // compare with, the second has only the unfinished chunked body to show the break.
  cut.cut_after = bytes.size() / 2;
  DownloadReply cut_chunked = cut;
  cut_chunked.content_length = false;
  DownloadReply altered_reply;
  altered_reply.body = altered;
  DownloadReply page_reply;
  page_reply.body = read_text_file(page);
  DownloadReply missing;
  missing.status = 404;
  missing.body = "gone";
  DownloadReply odd_status = missing;
  // 499 has no standard reason phrase, which brings out the placeholder text in the error.
  odd_status.status = 499;
  DownloadReply other_scheme;
  other_scheme.status = 302;
  other_scheme.location = "ftp://127.0.0.1/kivo-installer";
  other_scheme.body = "moved";
  DownloadReply to_file = other_scheme;
  // Points to the real installer on disk, whose signature would fit, so only the refusal of the
  // scheme can make this case fail.
  to_file.location = "file://" + installer.string();
  // Signed and runnable in form, but its interpreter is missing: it cannot be started.
  const std::filesystem::path orphan = files / "orphan.sh";
  // The file itself exists, but starting it reports "No such file or directory" because the system
  // cannot find the interpreter named in its first line.
  write_text_file(orphan, "#!/nonexistent/interpreter\n");
  DownloadReply orphan_reply;
  orphan_reply.body = read_text_file(orphan);
  // Tells how far a run got: `none` is refused before any download progress, `progress_only`
  // breaks off during the download, and `through_finished` has the whole body and fails in a later
  // step. Bad signatures belong to the last group, since even a malformed one is reported only
  // after the download.
  enum class Messages { none, progress_only, through_finished };
  // In the first case the answer is 12 characters long and ends where a value should begin, hence
  // column 12. The signature that is not base64 has 12 characters and one "=", and 13 is not a
  // multiple of four.
  const struct {
    std::string name;
    std::function<void()> arrange;
    std::string error;  // empty: any (the HTTP client's message)
    Messages messages;
  } cases[] = {
      {"malformed answer",
       [&] { rig.backend.inject(Fault::reply(200, "{\"version\": ", "/version/latest")); },
       "EOF while parsing a value at line 1 column 12", Messages::none},
      {"version not newer", [&] { offer(whole, good, "1.0.0"); }, std::string(kNoUpdateAvailable),
       Messages::none},
      {"no update at all", [&] { rig.backend.set_release(std::nullopt); }, std::string(kNoUpdateAvailable),
       Messages::none},
      {"missing signature",
       [&] {
         rig.backend.set_release(Json{{"version", "1.0.1"}, {"url", rig.downloads.url("/kivo-installer")}});
       },
       "the `signature` field was not set on the updater response", Messages::none},
      {"signature not base64", [&] { offer(whole, "c2lnbmF0dXJl="); }, "Invalid padding",
       Messages::through_finished},
      {"signature not minisign", [&] { offer(whole, base64_encode("hello")); },
       std::string(kMinisignEncodingError), Messages::through_finished},
      {"signature by another key", [&] { offer(whole, other_key.signature(installer)); },
       std::string(kMinisignKeyMismatch), Messages::through_finished},
      {"altered download", [&] { offer(altered_reply, good); }, std::string(kMinisignVerificationFailed),
       Messages::through_finished},
      {"truncated download", [&] { offer(cut, good); }, "", Messages::progress_only},
      {"truncated chunked download", [&] { offer(cut_chunked, good); }, "", Messages::progress_only},
      {"a signed page that is no installer", [&] { offer(page_reply, signed_page); },
       std::string(kInvalidInstallerFormat), Messages::through_finished},
      {"not found", [&] { offer(missing, good); }, "`Download request failed with status: 404 Not Found`",
       Messages::none},
      {"a status without a name", [&] { offer(odd_status, good); },
       "`Download request failed with status: 499 <unknown status code>`", Messages::none},
      {"redirect to another scheme", [&] { offer(other_scheme, good); }, "", Messages::none},
      {"redirect to a file", [&] { offer(to_file, good); }, "", Messages::none},
      {"an installer that cannot be started", [&] { offer(orphan_reply, rig.key.signature(orphan)); },
       "The update was downloaded and verified, but its installer could not be started from " +
           rig.temp.path().string() + ": No such file or directory (os error 2)",
       Messages::through_finished},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new channel for each case, or the messages of earlier cases would count as this one's.
    channel = std::make_shared<RecordingChannel>();
    c.arrange();
    const Status installed = install();
    ASSERT_FALSE(installed);
    if (!c.error.empty()) {
      EXPECT_EQ(installed.error().message(), c.error);
    } else {
      EXPECT_FALSE(installed.error().message().empty());
    }
    const auto seen = types();
    switch (c.messages) {
      case Messages::none:
        EXPECT_TRUE(seen.empty());
        break;
      case Messages::progress_only:
        EXPECT_FALSE(seen.empty());
        // A broken download must not be reported as finished, whatever progress came before.
        EXPECT_TRUE(std::find(seen.begin(), seen.end(), "finished") == seen.end());
        break;
      case Messages::through_finished:
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), "finished");
        break;
    }
    // The text after << is evaluated only when the check fails, so front() is called only on a
    // list that has an entry.
    EXPECT_TRUE(temp_entries().empty()) << "left behind: " << temp_entries().front();
    // The rig is shared by all cases, so this also shows that none of the earlier ones ended the
    // program.
    EXPECT_FALSE(rig.shell.exit_code().has_value());
  }
  // Nothing ever ran the installer.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The pause before this gives a script started by mistake time to write its marker.
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(InstallTest, AnEmptyDownloadSendsOnlyFinished) {
  DownloadReply empty;
  // Served directly, because offer() would replace the empty body with the installer.
  rig.downloads.serve("/kivo-installer", empty);
  rig.backend.set_release(
      UpdateRig::release("1.0.1", rig.downloads.url("/kivo-installer"), rig.key.signature(installer)));
  const Status installed = install();
  ASSERT_FALSE(installed);
  // The signature belongs to the full installer, so it cannot fit zero bytes.
  EXPECT_EQ(installed.error().message(), kMinisignVerificationFailed);
  // Progress goes with received bytes; with none there is no such message, but the end is still
  // reported.
  EXPECT_EQ(types(), (std::vector<std::string>{"finished"}));
  EXPECT_TRUE(temp_entries().empty());
}

TEST_F(InstallTest, ADownloadThatPassesItsLimitIsStoppedAndRemoved) {
  const std::string good = rig.key.signature(installer);
  rig.config->max_download = 16 * 1024;  // the maximum for a download without an announced size
  DownloadReply announced_less;
  announced_less.piece = 4 * 1024;
  // Half of the installer is more than 31000 bytes and so above the 16384 set as the maximum. The
  // error must name the announced size all the same, which shows that the maximum applies only
  // when no size is announced.
  announced_less.announced_length = std::to_string(bytes.size() / 2);
  DownloadReply unannounced;
  unannounced.piece = 4 * 1024;
  unannounced.content_length = false;
  const struct {
    std::string name;
    DownloadReply reply;
    std::string error;
    std::uint64_t limit;
  } cases[] = {
      {"more than its server announced", announced_less,
       "The download brought more than the " + std::to_string(bytes.size() / 2) +
           " bytes its server announced, so it was stopped and removed. Try again later.",
       bytes.size() / 2},
      {"no announced size, past the maximum", unannounced,
       "The download passed 16384 bytes without an announced size, more than an installer can be, so it was "
       "stopped and removed. Try again later.",
       16 * 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    channel = std::make_shared<RecordingChannel>();
    offer(c.reply, good);
    const Status installed = install();
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().message(), c.error);
    // Progress up to the limit and no further; nothing kept, nothing started.
    const auto messages = channel->messages();
    ASSERT_FALSE(messages.empty());
    // A last message of "progress" means that "finished" was not sent.
    EXPECT_EQ(messages.back()["type"], "progress");
    // The piece that would pass the limit must not be counted, so the last total stays at or below
    // it.
    EXPECT_LE(messages.back()["downloaded"].get<std::uint64_t>(), c.limit);
    EXPECT_TRUE(temp_entries().empty());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_FALSE(rig.shell.exit_code().has_value());
}

// A file system of the test's own choosing at the installers' folder (a private mount namespace).
#define KIVO_PRIVATE_MOUNT(name, folder, flags, options) \
  std::filesystem::create_directories(folder);           \
  testing::PrivateMount name(folder, flags, options);    \
  if (name.path().empty()) GTEST_SKIP() << name.refusal();

TEST_F(InstallTest, AFolderThatCannotRunProgramsIsNamedInTheError) {
  // Where the mount is refused the test is skipped. GTEST_SKIP returns from the function it stands
  // in, so the macro has to be used in the test body itself.
  KIVO_PRIVATE_MOUNT(noexec, files / "noexec", MS_NOEXEC | MS_NOSUID | MS_NODEV, "mode=0700");
  rig.config->installer_dir = noexec.path();
  // The empty reply makes offer() serve the installer, so the download and its signature are good
  // and only the folder is at fault.
  offer(DownloadReply{}, rig.key.signature(installer));
  const Status installed = install();
  ASSERT_FALSE(installed);
  EXPECT_EQ(
      installed.error().message(),
      "The update was downloaded and verified, but it cannot be started: " + noexec.path().string() +
          " is on a file system that does not allow programs to run (it is mounted noexec). Set "
          "XDG_CACHE_HOME to a folder on a file system that does, or ask your administrator to allow it, "
          "then try again.");
  // The folder is reported after the download has ended, so "finished" has already been sent by
  // then.
  EXPECT_EQ(types().back(), "finished");
  EXPECT_TRUE(std::filesystem::is_empty(noexec.path()));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(std::filesystem::exists(marker));
}

// The counterpart of the test above: here the noexec file system is the temporary folder, while
// the installer goes to the cache folder and runs from there.
TEST_F(InstallTest, ATemporaryFolderThatCannotRunProgramsDoesNotMatter) {
  KIVO_PRIVATE_MOUNT(noexec, files / "tmp", MS_NOEXEC | MS_NOSUID | MS_NODEV, "mode=01777");
  // Declared after the mount, so the variables are restored before the mounted folder they point
  // to goes away.
  testing::ScopedEnv env;
  env.set("TMPDIR", noexec.path().string()).set("XDG_CACHE_HOME", (files / "cache").string());
  rig.config->installer_dir.clear();  // the user's cache folder
  offer(DownloadReply{}, rig.key.signature(installer));
  App& app = rig.app;
  asio::co_spawn(rig.runtime.executor(), install_update(app, channel), asio::detached);

  const auto arguments = installer_arguments();
  ASSERT_TRUE(arguments) << "the installer did not run";
  const auto folder = files / "cache" / "com.vandrel.kivo" / "installers";
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0].starts_with("kivo-1.0.1-installer-")) << names[0];
  // Kept to the user alone, the folder and the one kivo's cache folder holds it in.
  for (const auto& path : {folder, folder.parent_path()}) {
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << path;
  }
  // Nothing was put into the temporary folder, not even for a moment that left a file behind.
  EXPECT_TRUE(std::filesystem::is_empty(noexec.path()));
  for (int i = 0; i < 200 && !rig.shell.exit_code(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(rig.shell.exit_code(), 0);
}

TEST_F(InstallTest, TooLittleFreeSpaceStopsTheDownload) {
  // 32k is 32 * 1024 = 32768 bytes, the number both expected errors give as free.
  KIVO_PRIVATE_MOUNT(small, files / "small", MS_NOSUID | MS_NODEV, "size=32k,mode=0700");
  rig.config->installer_dir = small.path();
  const std::string good = rig.key.signature(installer);
  // The cases make sense only while the installer is larger than the file system.
  ASSERT_GT(bytes.size(), 32u * 1024);
  DownloadReply announced;
  announced.piece = 4 * 1024;
  DownloadReply unannounced = announced;
  unannounced.content_length = false;
  const struct {
    std::string name;
    DownloadReply reply;
    std::string error;
    bool progress;
  } cases[] = {
      {"an announced size beyond it: refused before anything is written", announced,
       "There is not enough free space in " + small.path().string() + " for the update: it needs " +
           std::to_string(bytes.size()) + " bytes and 32768 are free. Free some space and try again.",
       false},
      {"no announced size: stopped once the download would pass it", unannounced,
       "The download was stopped and removed: it filled the 32768 bytes free in " + small.path().string() +
           ". Free some space and try again.",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    channel = std::make_shared<RecordingChannel>();
    offer(c.reply, good);
    const Status installed = install();
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().message(), c.error);
    const auto seen = types();
    // `progress` tells the cases apart: an announced size is compared with the free space before
    // the first byte, while an unannounced one is noticed only after some pieces have been
    // written.
    EXPECT_EQ(!seen.empty(), c.progress);
    EXPECT_TRUE(std::find(seen.begin(), seen.end(), "finished") == seen.end());
    EXPECT_TRUE(std::filesystem::is_empty(small.path()));
  }
}

// The limit is the announced length, or else the maximum of 512, and the free space caps it. With
// nothing announced and 50 bytes free, 512 drops to 50 and the reason is free_space. When 100 are
// announced and 100 are free, the download fits exactly and the reason stays `announced`.
TEST(DownloadLimit, TheAnnouncedLengthElseTheMaximumWithinTheFreeSpace) {
  using Reason = DownloadLimit::Reason;
  const struct {
    std::optional<std::uint64_t> announced;
    std::uint64_t free;
    DownloadLimit limit;
  } cases[] = {
      {100, 1000, {100, Reason::announced}},    {std::nullopt, 1000, {512, Reason::maximum}},
      {2000, 10000, {2000, Reason::announced}},  // an announced length is kept above the maximum
      {100, 50, {50, Reason::free_space}},      {std::nullopt, 50, {50, Reason::free_space}},
      {100, 100, {100, Reason::announced}},     {std::nullopt, 0, {0, Reason::free_space}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(download_limit(c.announced, 512, c.free), c.limit)
        << (c.announced ? std::to_string(*c.announced) : "none") << " / " << c.free;
}

// The whole text must be digits with at most a leading plus, so a trailing space or a comma gives
// no length. 18446744073709551615 is the largest 64-bit value; one more gives none and does not
// wrap round to 0.
TEST(InstallProgress, AnnouncedLengthIsAnUnsignedDecimal) {
  const struct {
    std::string value;
    std::optional<std::uint64_t> length;
  } cases[] = {
      {"0", 0},
      {"1234", 1234},
      {"+12", 12},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-1", std::nullopt},
      {"12 ", std::nullopt},
      {"1,2", std::nullopt},
      {"0x10", std::nullopt},
      {"1\xc3\xa9", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(announced_length(c.value), c.length) << c.value;
}

}  // namespace
}  // namespace kivo
