#pragma once
// Drives the outside help viewer Brevalt: launches it from its path and sends it Apple events that
// show a topic of a help file or close it. F1 (polled through Idle or MenuHelp) asks for help.
// Nothing in the installer creates one; it is a component for whoever wants a help viewer.

#include <string>

class BrevaltController {
public:
  virtual ~BrevaltController() = default;

  // Opens the item at path (an existing absolute path) and activates it, then waits 120 ticks so
  // the viewer can come up. A path of which no item can be made throws NilObjectException.
  virtual void Launch(const std::string& path);
  // Checks that the viewer and the help file exist (a message names the missing one, and nothing
  // is launched or sent), makes a relative viewer path absolute, launches the viewer and sends
  // the topic.
  virtual void ShowTopic();
  // Stores the three paths; a viewer path that names nothing and has no extension gets ".app";
  // with a runtime folder set, both paths are taken as names inside it.
  virtual void Init(const std::string& viewerPath, const std::string& helpFile, const std::string& topic);
  virtual void SetTopic(const std::string& topic);
  // ShowTopic when F1 is down at this moment.
  virtual void Idle();
  virtual std::string GetTopic();
  // F1 down: shows topic and gives False; F1 up: True and nothing else.
  virtual bool MenuHelp(const std::string& topic);
  // True when path (relative paths from the application's folder) names an existing item.
  virtual bool CheckFile(const std::string& path);
  // Sends "Help"/"TPID" to "bvlt" with the help file's volume path and "/" topic; time-out 10 s.
  virtual void OpenDocument();
  // Stores the help file (a bare name is looked for in the runtime folder) and topic, then ShowTopic.
  virtual void ShowHelpFileAndTopic(const std::string& helpFile, const std::string& topic);
  // A hook for commands to the viewer; does nothing and leaves command as it is.
  virtual void BrevaltCommand(std::string& command);
  // Sends "Help"/"CMDS" with "BrevaltWindow:Quit" to "bvlt".
  virtual void Quit();

  std::string fBrevaltPath;
  std::string fHelpFilePath;
  std::string fTopicID;
};
