# The box firmware's flash and RAM use, against what an ATmega328P board
# leaves beside its bootloader: cmake -DAVR_SIZE=... -DELF=... -P this file.
set(flash_limit 30720)
set(ram_limit 1536)
execute_process(COMMAND ${AVR_SIZE} -B ${ELF} OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "avr-size could not read ${ELF}")
endif()
# Berkeley format: a heading line, then text data bss dec hex name.
string(REGEX MATCH "\n *([0-9]+)[ \t]+([0-9]+)[ \t]+([0-9]+)" _ "${listing}")
if(NOT CMAKE_MATCH_COUNT EQUAL 3)
  message(FATAL_ERROR "avr-size gave no sizes for ${ELF}:\n${listing}")
endif()
math(EXPR flash "${CMAKE_MATCH_1} + ${CMAKE_MATCH_2}")
math(EXPR ram "${CMAKE_MATCH_2} + ${CMAKE_MATCH_3}")
message("box firmware: flash ${flash} bytes (limit ${flash_limit}), "
        "RAM ${ram} bytes before the stack (limit ${ram_limit})")
if(flash GREATER_EQUAL flash_limit OR ram GREATER_EQUAL ram_limit)
  # Removed, so that the next build does not take it as done.
  file(REMOVE ${ELF})
  message(FATAL_ERROR "the box firmware no longer leaves room for the board's bootloader")
endif()
