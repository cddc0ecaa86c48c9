#pragma once
// Someone else's moves in a folder we work in: a folder swapped for a link in one step, by a test
// seam at a chosen moment or by a thread again and again, and what a tree held, to compare.

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace LinkSwap {

// Exchanges the folder at path with a new link to target in one step: afterwards the link stands at
// path and the folder at path + ".swapped". False when the exchange failed.
bool SwapForLink(const std::string& path, const std::string& target);
// Puts the folder back under its name and removes the link.
void SwapBack(const std::string& path);

// Every item below root (links as links) with its mode and content.
std::map<std::string, std::string> Snapshot(const std::string& root);
// True when a file at or below root (links not followed) holds bytes.
bool AnyFileHolds(const std::string& root, const std::string& bytes);

// Swaps each folder for its link and back, again and again, until the object ends; then every
// folder that is still there is back under its name. Made held, it waits for Start first.
class SwappingThread {
 public:
  enum class Begin { kNow, kHeld };
  explicit SwappingThread(std::vector<std::pair<std::string, std::string>> folders, Begin begin = Begin::kNow);
  ~SwappingThread();
  SwappingThread(const SwappingThread&) = delete;
  SwappingThread& operator=(const SwappingThread&) = delete;
  int Swaps() const { return fSwaps.load(); }
  void Start();
  // Waits until the thread has made its next swap (and put that folder back): true. False, with a
  // test failure naming the folders, when none came within Deadline::kWait.
  bool WaitForASwap();

 private:
  std::mutex fLock;
  std::condition_variable fChanged;
  bool fStarted;
  bool fStop = false;
  std::atomic<int> fSwaps{0};
  const std::string fFolders;  // their paths, for a failure's message
  std::thread fThread;
};

}  // namespace LinkSwap
