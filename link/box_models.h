// What each model of programmer box does differently: one row per model, one
// column per difference, asked where tarvik's commands vary by model.
#pragma once

#include <string_view>

// A column is true where the model does the thing its name says; the rows
// leave out what is false. veltar makes no difference between models.
struct BoxModel {
  // The 7 characters the box identifies itself with (CP866).
  std::string_view Name;
  // The box's own family: "T" takes the chip's own device code, not the
  // standard one.
  bool OwnFamily = false;
  // "x" after entering programming mode, "y" after leaving it.
  bool LampCommands = false;
  // "3" switches the chip's supply to 3.3 V (the switch 3.3).
  bool Supply33Command = false;
  // "2", the link test, is a command of the box (a standard box answers "?").
  bool LinkTestCommand = false;
  // "B" with the chip's BArgument after entering programming mode.
  bool SendsBArgument = false;
  // Four-byte ";" instructions are passed on to the chip: the fuse bits, and
  // the lock bits of the chips with boot lock bits, are written with them.
  bool FourByteInstructions = false;
  // A flash page is written with "m"; the others get the page instruction
  // through ":".
  bool PageWriteLetter = false;
  // The signature is read with ":" instructions instead of "s".
  bool SignatureByInstructions = false;
  // The chip is erased with a ";" instruction instead of "e".
  bool EraseByInstruction = false;
  // The lock bits are written with a ";" instruction instead of "l".
  bool LockByInstruction = false;
  // ":" is answered with the chip's byte alone, no status after it.
  bool InstructionWithoutStatus = false;
  // The box keeps no address of its own: "A" is sent again after every unit
  // written or read.
  bool AddressEveryUnit = false;
};

// Rows of IdTable, in the order the identification tests the names.
enum IdRow {
  RowTarvik = 0,
  RowAvrBrd = 1,
  RowAvrIsp = 2,
  RowZipper = 3,
  RowTarvikFF = 4,
  RowTarvikLatin = 5
};

// The known models; a new model is one row here (and the box's side).
extern const BoxModel IdTable[6];

// What a box that matched no row does: nothing of any column.
extern const BoxModel UnknownModel;

// The row whose name is exactly name; UnknownModel when none is.
const BoxModel& ModelNamed(std::string_view name);
