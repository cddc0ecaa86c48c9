#pragma once
// Which runs of this user still live, by lock rather than by process id.
//
// A process that leaves names of its own in folders (temporary files, staging folders, items set
// aside) registers once: a file "run-<id>" in the user's private runs folder, held under an
// open-file-description lock for the whole life of the process. A run whose file is gone, or whose
// lock can be taken, has ended however it ended; a reused process id or a live run in another pid
// namespace sharing the folder changes nothing. Only the items of ended runs are ever cleared.
//
// Our temporary names are prefix + run id + "-" + counter; RunOf is their one parser.

#include "PosixFile.h"
#include "PrivateFolder.h"
#include "ScopedSwap.h"

#include <functional>
#include <optional>
#include <string>

namespace RunRegistry {

// This process's run id (16 hex digits), registered the first time it is asked for. Without a runs
// folder the id is still unique but unregistered: others then take the run for ended.
std::string ThisRunId();
// A fresh id of the same form, for names that must be told from every other run's and
// installation's, this process's own included.
std::string NewId();
// True when the run with this id has ended (never for this process's own).
bool Gone(const std::string& id);

// A name for a temporary item: prefix, this run's id, "-" and a counter shared by every thread.
std::string UniqueName(const std::string& prefix);
// Tries fresh UniqueName(prefix) names with make (0 or an errno) while the name is taken (EEXIST);
// the name made, or "" with errno set.
std::string MakeNew(const std::string& prefix, const std::function<int(const std::string&)>& make);
// The same with names drawn by nextName, for a name whose form is fixed elsewhere.
std::string MakeNew(const std::function<std::string()>& nextName, const std::function<int(const std::string&)>& make);
// The run id in a name prefix + id + "-" + digits..., "" for any other name.
std::string RunOf(const std::string& name, const std::string& prefix);

// Removes what ended runs of this user left in the folder open at folderFd under names made from
// prefix: files, links and folders (folders by descriptor, never through a link). Counts them.
int SweepGone(int folderFd, const std::string& prefix);

// The private folder that holds the registrations and the installation journals.
std::optional<PrivateFolder::Held> Folder();
// A new file of ours named name in the runs folder, locked for as long as the descriptor is open;
// no one can take it for an ended run's once it is handed out, and it still has its name then.
// Invalid when it cannot be had: errno EEXIST when the name is someone else's or was lost to another
// start in the moment before the lock (another name may be tried).
Posix::UniqueFd CreateLocked(int folderFd, const std::string& name);
// Test seam: while it lives, CreateLocked makes its files as it does where O_TMPFILE is missing, and
// calls gap in the moment between a file's creation and its lock.
using Gap = std::function<void(int folderFd, const std::string& name)>;
class ScopedGap : ScopedSwap<Gap> {
public:
  explicit ScopedGap(Gap gap);
};
// Opens the file name of the runs folder and takes its lock: valid only when it is a file of ours
// that no live run holds and that still has its name.
Posix::UniqueFd TakeEnded(int folderFd, const std::string& name);
// Removes the registrations of ended runs; counts them.
int ClearEnded();

}  // namespace RunRegistry
