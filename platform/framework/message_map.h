// Message maps: tables that bind window messages and commands to member
// handlers, each table chained to its base class's table.
#pragma once

#include "platform/windows/messages.h"
#include "platform/windows/types.h"

class CCmdTarget;

using CommandHandler = void (CCmdTarget::*)();

struct MessageMapEntry {
  UINT message;  // 0 ends the table
  UINT code;     // notification code of a WM_COMMAND
  UINT firstId;
  UINT lastId;
  CommandHandler handler;
};

struct MessageMap {
  const MessageMap* (*base)();  // null for the root of the chain
  const MessageMapEntry* entries;
};

// The root of every message-map chain.
class CCmdTarget {
 public:
  virtual ~CCmdTarget() = default;

  // Runs the handler that the map chain binds to this command; false when none does.
  bool OnCmdMsg(UINT id, UINT code);

 protected:
  virtual const MessageMap* GetMessageMap() const;
  static const MessageMap* GetThisMessageMap();
};

#define DECLARE_MESSAGE_MAP()                     \
 protected:                                       \
  static const MessageMap* GetThisMessageMap();   \
  const MessageMap* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                   \
  const MessageMap* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
  const MessageMap* theClass::GetThisMessageMap() {                              \
    using ThisClass [[maybe_unused]] = theClass;                                \
    using TheBaseClass = baseClass;                                              \
    static const MessageMapEntry entries[] = {

#define ON_COMMAND(id, memberFunction) \
  {WM_COMMAND, 0, static_cast<UINT>(id), static_cast<UINT>(id), static_cast<CommandHandler>(&ThisClass::memberFunction)},

#define ON_BN_CLICKED(id, memberFunction)                          \
  {WM_COMMAND, BN_CLICKED, static_cast<UINT>(id), static_cast<UINT>(id), \
   static_cast<CommandHandler>(&ThisClass::memberFunction)},

#define END_MESSAGE_MAP()                                               \
  {0, 0, 0, 0, nullptr}                                                 \
  }                                                                     \
  ;                                                                     \
  static const MessageMap map{&TheBaseClass::GetThisMessageMap, entries}; \
  return &map;                                                          \
  }
