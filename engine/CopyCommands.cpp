/*
 * Parses the copy-command text into Command records, one per entry between "|" characters. Each
 * entry is split into a key and a value at "=" characters, and the kind is chosen from the key
 * with its case folded. The key itself is kept as written, so the path a Copy takes as its source
 * keeps its original case. The Copy destination is then read by ParseDestination.
 */
#include "CopyCommands.h"

#include "Text.h"

namespace CopyCommands {
namespace {

// Peels an optional "[condition]" and then an optional "{destination}". For example, "[Lib]{Out}"
// gives the condition "Lib", leaves "{Out}" as the rest, and gives the destination "Out". Without
// braces, the whole rest is the destination.
void ParseDestination(Command& command) {
  std::string rest = command.value;
  if (Text::Left(rest, 1) == "[") {
    command.hasCondition = true;
    command.condition = Text::NthField(Text::Mid(rest, 2), "]", 1);
    rest = Text::NthField(rest, "]", 2);
  }
  if (Text::Left(rest, 1) == "{") {
    command.onlyWhenAbsent = true;
    command.destination = Text::NthField(Text::Mid(rest, 2), "}", 1);
  } else {
    command.destination = rest;
  }
}

}  // namespace

std::vector<Command> Parse(const std::string& text) {
  std::vector<Command> commands;
  if (text.empty()) return commands;
  for (const std::string& entry : Text::Split(text, "|")) {
    Command command;
    command.key = Text::NthField(entry, "=", 1);
    command.value = Text::NthField(entry, "=", 2);
    const std::string key = Text::Lowercase(command.key);
    const bool hasValue = !command.value.empty();
    // The two pre-install kinds are tested before the empty-value check, so an empty value still
    // gives them their kind instead of Error.
    if (key == "preinstalldelete") {
      command.kind = Kind::PreInstallDelete;
      command.destination = command.value;
    } else if (key == "preinstallcopy") {
      command.kind = Kind::PreInstallCopy;
      command.source = Text::NthField(command.value, ";", 1);
      command.destination = Text::NthField(command.value, ";", 2);
    } else if (!hasValue || key.empty()) {
      command.kind = Kind::Error;
    } else if (key == "delete") {
      command.kind = Kind::Delete;
      command.destination = command.value;
    } else if (key == "createfolder") {
      command.kind = Kind::CreateFolder;
      command.destination = command.value;
    } else if (key == "allusersfullaccess") {
      command.kind = Kind::AllUsersFullAccess;
      command.destination = command.value;
    } else {
      command.kind = Kind::Copy;
      command.source = command.key;
      ParseDestination(command);
    }
    commands.push_back(std::move(command));
  }
  return commands;
}

}  // namespace CopyCommands
