#pragma once
// File and folder routines of ViewConst. Every routine takes absolute paths and makes its own file
// items; an empty or relative path names nothing (absent, False, no action).

#include <cstdint>
#include <string>

namespace ViewConst {

bool DirectoryExists(const std::string& path);  // one trailing "/" allowed; "/" alone is False; never throws
bool FileExists(const std::string& path);       // a file or a folder
void DeleteFile(const std::string& path);       // a file, a link or an empty folder
// Waits that many seconds of the tick clock, passing the yield point; 0 or less returns at once.
void Sleep(int64_t seconds);
// Moves source to target, replacing a file or empty folder there. False when the two differ only in
// letter case, the source is missing, or the move did not happen.
bool RenameFile(const std::string& source, const std::string& target);
// Creates every missing folder of an absolute path, shallowest first, stopping at the first level
// that fails; with showErrors that level is reported once through GlobalsNy.PoseConflictDialog
// (message 36: a file stands there; 34: it could not be created). A relative path does nothing.
void ForceDirectories(std::string path, bool showErrors);
// Deletes a file, or a folder with everything in it, deepest and last-listed first (see
// FileTree::RemoveTree): a link goes as a link, nothing is opened to group or others, and what
// cannot be removed stays with its old mode. Nothing is reported.
void DeleteFolderOrApp(const std::string& path);
// Before the installer deletes an item it made itself: the owner gets full access to that item
// alone, never through a link; group and others get nothing.
void OwnerFullAccess(const std::string& path);
// Creates the target folder and copies the source folder's items into it, merging with what is
// there. Links are copied as links; a link inside the target is written through only when it
// leads to a folder inside the target. False when an item could not be had or copied.
bool CopyFolder(const std::string& source, const std::string& target);
// Copies a file or folder to target, deleting a file there first; a copy the platform reports as
// failed still counts when the target now has the source's length.
bool CopyFile(const std::string& source, const std::string& target);
// Copies a file or folder to target after removing whatever is there; any copy error gives False.
bool CopyFileB(const std::string& source, const std::string& target);
// text = the file's whole content as bytes, or "" when it cannot be read.
void DataFileRead(const std::string& path, std::string& text);
// Hides an existing item (see FolderItem::Visible); a hidden list it may not use leaves the item
// visible, with a line in the debug log.
void SetInvisible(const std::string& path);

}  // namespace ViewConst
