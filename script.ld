SECTIONS { .tdata 0x30000 : { *(.tdata) } }
