// The programs' own lines that the tests look for, typed once (as the
// console shows them, in UTF-8).
#pragma once

#include <string>

namespace program_texts {

inline const std::string WriteDone = " Запись успешно завершена.";
inline const std::string VerifyDone = " Проверка содержимого успешно завершена.";
inline const std::string ReadDone = " Чтение успешно завершено.";
inline const std::string NoBoxFound = " Программатор не обнаружен...";
inline const std::string SignatureMismatch =
    " Идентификаторы не соответствуют типу программируемого кристалла!";
// The closing lines of a job that a fault ended: the box's side or the chip's.
inline const std::string LinkSummary =
    " Работа завершена досрочно из-за сбоя при обмене данными с программатором.";
inline const std::string ChipSummary =
    " Работа завершена досрочно из-за сбоя при обмене данными с кристаллом.";

}  // namespace program_texts
