#include "link/box_models.h"

// The names are CP866 bytes written out, so that the table is constant and
// ready before any conversion routine may be.
const BoxModel IdTable[6] = {
    // The own box, Cyrillic name.
    {.Name = "\x92\xA0\xE0\xA2\xA8\xAA ",
     .OwnFamily = true,
     .LampCommands = true,
     .Supply33Command = true,
     .LinkTestCommand = true,
     .SendsBArgument = true,
     .FourByteInstructions = true,
     .PageWriteLetter = true},
    {.Name = "AVR BRD", .InstructionWithoutStatus = true, .AddressEveryUnit = true},
    {.Name = "AVR ISP"},
    {.Name = "Zipper "},
    // The own firmware behind the name "AVR ISP", told by its version 4x0.
    {.Name = "\x92\xA0\xE0\xA2\xA8\xAA\xFF",
     .OwnFamily = true,
     .LampCommands = true,
     .Supply33Command = true,
     .LinkTestCommand = true,
     .FourByteInstructions = true,
     .PageWriteLetter = true},
    // The own box, Latin name.
    {.Name = "Tarvik ",
     .OwnFamily = true,
     .LampCommands = true,
     .Supply33Command = true,
     .LinkTestCommand = true,
     .FourByteInstructions = true,
     .SignatureByInstructions = true,
     .EraseByInstruction = true,
     .LockByInstruction = true},
};

const BoxModel UnknownModel{};

const BoxModel& ModelNamed(std::string_view name) {
  for (const BoxModel& model : IdTable) {
    if (model.Name == name) return model;
  }
  return UnknownModel;
}
