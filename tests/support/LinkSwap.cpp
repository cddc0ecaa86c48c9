/*
 * Plays another process replacing a folder with a symbolic link. SwapForLink and SwapBack exchange
 * a folder and a link in one renameat2 step, and Snapshot and AnyFileHolds record or search a tree
 * without following links. SwappingThread repeats the swap on a background thread. The thread and
 * its owner share fStarted, fStop and fSwaps under fLock, and fChanged wakes the held thread on
 * Start or destruction and wakes WaitForASwap on each swap.
 */
#include "LinkSwap.h"

#include "Deadline.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

namespace fs = std::filesystem;

namespace LinkSwap {

bool SwapForLink(const std::string& path, const std::string& target) {
  const std::string aside = path + ".swapped";
  ::unlink(aside.c_str());
  if (::symlink(target.c_str(), aside.c_str()) != 0) return false;
  // RENAME_EXCHANGE swaps both names in one step, so path never stands empty; on failure the new
  // link is removed again.
  if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_EXCHANGE) == 0) return true;
  ::unlink(aside.c_str());
  return false;
}

void SwapBack(const std::string& path) {
  const std::string aside = path + ".swapped";
  // Exchanging again puts the folder back at path and leaves the link at the aside name, which is
  // then removed.
  if (::renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) != 0) {
    // The link at path was removed meanwhile: the folder takes its name back where it is free.
    ::renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
    return;
  }
  ::unlink(aside.c_str());
}

std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  // The root's own mode is keyed by the empty string, every other entry by its path relative to
  // root: root /t/a and item /t/a/x/f give key /x/f.
  out[""] = std::to_string(TempFolder::Mode(root));
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string p = it->path().string();
    std::string what = std::to_string(TempFolder::Mode(p));
    // is_symlink is tested first, so a link to a file records its target text and not the file's
    // content.
    if (it->is_symlink())
      what += " -> " + fs::read_symlink(p).string();
    else if (it->is_regular_file())
      what += " " + TempFolder::ReadFile(p);
    out[p.substr(root.size())] = what;
  }
  return out;
}

bool AnyFileHolds(const std::string& root, const std::string& bytes) {
  std::error_code ec;
  // Under symlink_status a root that is itself a link is neither a regular file nor a directory,
  // so it gives false.
  if (fs::is_regular_file(fs::symlink_status(root, ec)))
    return TempFolder::ReadFile(root).find(bytes) != std::string::npos;
  if (!fs::is_directory(fs::symlink_status(root, ec))) return false;
  // The error_code overloads end the walk at the first error instead of throwing; items not yet
  // reached are then not searched.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Links are skipped, so bytes reachable only through a link never count.
    if (it->is_regular_file(ec) && !it->is_symlink(ec) &&
        TempFolder::ReadFile(it->path().string()).find(bytes) != std::string::npos)
      return true;
  }
  return false;
}

namespace {

// Joins the folder paths with ", " for WaitForASwap's failure message.
std::string Names(const std::vector<std::pair<std::string, std::string>>& folders) {
  std::string names;
  for (const auto& [path, target] : folders) names += (names.empty() ? "" : ", ") + path;
  return names;
}

}  // namespace

// Members initialise in declaration order, so fFolders is built from folders before the lambda
// moves the vector, and fLock, fChanged and fStarted are ready before fThread, which is declared
// last, starts.
SwappingThread::SwappingThread(std::vector<std::pair<std::string, std::string>> folders, Begin begin)
    : fStarted(begin == Begin::kNow), fFolders(Names(folders)), fThread([this, folders = std::move(folders)] {
        {
          std::unique_lock<std::mutex> lock(fLock);
          // A held thread sleeps here until Start or the destructor; destruction before Start
          // leaves through the stop check without any swap.
          fChanged.wait(lock, [this] { return fStarted || fStop; });
        }
        for (;;) {
          {
            std::lock_guard<std::mutex> lock(fLock);
            // fStop is only checked between rounds, so the destructor waits for the current round,
            // which calls SwapBack for every folder it swapped.
            if (fStop) return;
          }
          for (const auto& [path, target] : folders) {
            // A folder that cannot be swapped, such as one already removed, is skipped and not
            // counted.
            if (!SwapForLink(path, target)) continue;
            // The link stays for 200 microseconds so code working in the folder has a chance to
            // meet it.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            SwapBack(path);
            {
              std::lock_guard<std::mutex> lock(fLock);
              ++fSwaps;
            }
            // fSwaps is raised under fLock, so WaitForASwap, which reads it under the same lock,
            // cannot miss this notification.
            fChanged.notify_all();
          }
          std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
      }) {}

SwappingThread::~SwappingThread() {
  {
    std::lock_guard<std::mutex> lock(fLock);
    // Setting fStop under fLock keeps it from slipping between a waiter's predicate check and its
    // sleep.
    fStop = true;
  }
  fChanged.notify_all();
  fThread.join();
}

void SwappingThread::Start() {
  {
    std::lock_guard<std::mutex> lock(fLock);
    fStarted = true;
  }
  fChanged.notify_all();
}

bool SwappingThread::WaitForASwap() {
  std::unique_lock<std::mutex> lock(fLock);
  // Each increment also takes fLock, so only swaps completed after this read count as the next
  // one.
  const int before = fSwaps.load();
  // Destruction also ends the wait through fStop and then returns true.
  if (fChanged.wait_for(lock, Deadline::kWait, [&] { return fSwaps.load() > before || fStop; })) return true;
  ADD_FAILURE() << "waited " << Deadline::kWait.count() << " s for the swapping thread's next swap of "
                << fFolders << (fStarted ? "" : " (it was never started)");
  return false;
}

}  // namespace LinkSwap
