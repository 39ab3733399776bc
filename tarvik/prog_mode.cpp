#include "tarvik/prog_mode.h"

#include <string>

#include "common/run_state.h"
#include "common/say.h"
#include "common/text.h"
#include "link/box_commands.h"
#include "link/detect.h"
#include "link/serial_port.h"
#include "platform/console.h"
#include "tarvik/run_settings.h"

namespace tarvik {

std::string SignatureText;

namespace {

// All three signature bytes came in the last reading.
bool SignatureComplete = false;
// A write with erase checks the signature twice; the one chip counts once.
bool SignatureMismatchCounted = false;
void Send(uint8_t letter) {
  SendCommand(letter, ReplyByte);
}

void Send(uint8_t letter, uint8_t argument) {
  SendCommand(letter, 1, argument, 0, 0, ReplyByte);
}

void PrependSignatureByte(uint8_t value) {
  SignatureText = " " + ByteToHex(value) + SignatureText;
}

// "s" answers byte 2 first. A key pressed before all three came ends the
// reading as a failed one, without touching the ring past its head.
bool ReadSignatureWithS() {
  LinkSend(BoxCommand::ReadSignature);
  if (!AwaitReply()) {
    ReportNoReply(BoxCommand::ReadSignature);
    return false;
  }
  for (int i = 0; i < 3; ++i) {
    while (!RxWaiting() && !KeyPressed()) {
    }
    if (!RxWaiting()) {
      LastKey = ReadKey();
      return false;
    }
    PrependSignatureByte(LinkReceive());
  }
  return true;
}

// The signature read with chip instructions in place of "s".
bool ReadSignatureWithInstructions() {
  bool complete = true;
  for (int i = 2; i >= 0; --i) {
    if (SendCommand(BoxCommand::Instruction3, 3, 0x30, 0xFF, static_cast<uint8_t>(i), ReplyByte)) {
      PrependSignatureByte(ReplyByte);
    } else {
      complete = false;
    }
  }
  return complete && !StopFlag;
}

void ReadAndCheckSignature() {
  Say(" Сигнатурные байты:"_866);
  SignatureText.clear();
  bool complete = ProgrammerModel().SignatureByInstructions ? ReadSignatureWithInstructions()
                                                            : ReadSignatureWithS();
  SayLine(SignatureText);
  if (!SignatureText.empty()) SignatureText.erase(0, 1);
  SignatureComplete = complete;

  if (FeatureLine.find("SIGN") == std::string::npos) {
    while (!FeatureCfg.AtEnd()) {
      FeatureLine = FeatureCfg.ReadLine();
      if (FeatureLine.find("SIGN") != std::string::npos) break;
      if (FeatureLine.find("DEVICE") != std::string::npos) break;
    }
  }
  if (!SignatureMatches()) StopFlag = true;

  if (StopFlag) {
    if (!SignatureMismatchCounted) ExitStatus += 4;
    SignatureMismatchCounted = true;
    SayLine(" Идентификаторы не соответствуют типу программируемого кристалла!"_866);
    if (AskYes(" Продолжать? ( Y - да, любая клавиша - нет ). "_866)) StopFlag = false;
  }
}

}  // namespace

bool SendCommand(uint8_t letter, uint8_t n, uint8_t arg1, uint8_t arg2, uint8_t arg3,
                 uint8_t& reply) {
  bool replied = false;
  LinkSend(letter);
  if (n >= 1) LinkSend(arg1);
  if (n >= 2) LinkSend(arg2);
  if (n >= 3) LinkSend(arg3);
  if (n >= 4 && letter != BoxCommand::Instruction3) LinkSend(reply);

  if (!AwaitReply()) {
    ReportNoReply(letter);
  } else {
    uint8_t status = LinkReceive();
    bool haveStatus = true;
    if (letter == BoxCommand::Instruction3) {
      reply = status;
      replied = true;
      if (ProgrammerModel().InstructionWithoutStatus) {
        haveStatus = false;
      } else if (AwaitReply()) {
        status = LinkReceive();
      } else {
        ReportNoReply(letter);
        haveStatus = false;
      }
    } else {
      replied = true;
    }
    if (haveStatus) {
      if (status == BoxReply::ChipFailed) ChipFault = true;
      if (status != BoxReply::Done && status != BoxReply::ChipFailed) {
        LinkFault = true;
        NoteUnexpectedReply(letter, status);
      }
    }
  }
  if (LinkFault || ChipFault) StopFlag = true;
  return replied;
}

void SendChipErase() {
  if (ProgrammerModel().EraseByInstruction) {
    ReplyByte = 0xFF;
    if (ChipRecord.ProgramWordBits == 8) {
      SendCommand(BoxCommand::Instruction4, 4, 0xAC, 0x00, 0x04, ReplyByte);
    } else {
      SendCommand(BoxCommand::Instruction4, 4, 0xAC, 0x9F, 0xFF, ReplyByte);
    }
  } else {
    SendCommand(BoxCommand::ChipErase, ReplyByte);
  }
}

void ResetProgMode() {
  SignatureComplete = false;
  SignatureMismatchCounted = false;
}

void EnterProgMode() {
  Say("\r\n");
  Say(" Кристалл "_866);
  SayOutside(ChipName);
  SayLine();

  uint8_t deviceCode = OwnProgrammer() ? ChipRecord.OwnDeviceCode : ChipRecord.StdDeviceCode;
  Send(BoxCommand::SelectDevice, deviceCode);
  if (!StopFlag && ProgrammerModel().LampCommands) Send(BoxCommand::LedOn);
  if (!StopFlag) Send(BoxCommand::EnterProg);

  // These chips may need a second selection before they enter programming
  // mode. A box that failed the exchange is not a chip that refused it.
  if ((ChipRecord.FuseClass == 4 || ChipRecord.FuseClass == 5) && StopFlag && !LinkFault) {
    StopFlag = false;
    ChipFault = false;
    Send(BoxCommand::SelectDevice, 0x38);
    Send(BoxCommand::EnterProg);
    Send(BoxCommand::SelectDevice, deviceCode);
  }

  SignatureComplete = false;
  if (!StopFlag && ChipRecord.ProgramWordBits == 16) ReadAndCheckSignature();

  if (!StopFlag && Supply33 && ProgrammerModel().Supply33Command) Send(BoxCommand::Supply33);
  if (!StopFlag && ProgrammerModel().SendsBArgument) Send(BoxCommand::SetB, ChipRecord.BArgument);
  SayLine();
}

void LeaveProgMode() {
  Send(BoxCommand::LeaveProg);
  if (!StopFlag && ProgrammerModel().LampCommands) Send(BoxCommand::LedOff);
}

bool SignatureMatches() {
  return SignatureComplete && FeatureLine.find(SignatureText) != std::string::npos;
}

}  // namespace tarvik
