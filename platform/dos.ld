/* Layout of the DOS image: a 32-byte MZ header, the code in a segment of
 * its own, then the data segment (read-only data, data; bss and the stack
 * follow in memory, not in the file). Code and data both start at offset 0
 * of their segments. The header is written here: its declared length is
 * exactly the length of the file, and its initial SS is the code's length
 * in paragraphs, so DOS sets the data segment itself and no relocation is
 * needed. The archive of a program file starts right behind the image. */

OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

STACK_SIZE = 57000;

SECTIONS
{
    .header 0 : AT(0)
    {
        SHORT(0x5A4D)                          /* "MZ" */
        SHORT(__image_size % 512)              /* bytes on the last page */
        SHORT((__image_size + 511) / 512)      /* pages */
        SHORT(0)                               /* relocations */
        SHORT(2)                               /* header paragraphs */
        SHORT((__stack_top - __data_size + 15) / 16)  /* paragraphs beyond the image */
        SHORT(0xFFFF)                          /* all memory; start-up gives back the rest */
        SHORT(__code_paragraphs)               /* SS, relative to the image */
        SHORT(__stack_top)                     /* SP */
        SHORT(0)                               /* checksum */
        SHORT(_start)                          /* IP */
        SHORT(0)                               /* CS, relative to the image */
        SHORT(0x1C)                            /* relocation table offset */
        SHORT(0)                               /* overlay */
        LONG(0)
    }

    .text 0 : AT(32)
    {
        *(.start)
        *(.text .text.*)
        . = ALIGN(16);
    }
    __code_paragraphs = SIZEOF(.text) / 16;

    .data 0 : AT(32 + SIZEOF(.text))
    {
        *(.rodata .rodata.*)
        *(.data .data.*)
    }
    __data_size = SIZEOF(.data);
    __image_size = 32 + SIZEOF(.text) + __data_size;

    .bss __data_size (NOLOAD) :
    {
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        __bss_end = .;
    }
    __stack_top = ALIGN(__bss_end, 16) + STACK_SIZE;

    /DISCARD/ : { *(.eh_frame*) *(.comment) *(.note*) *(.init_array*) *(.fini_array*) *(.ctors*) *(.dtors*) }
}

ASSERT(__stack_top <= 0xFFF0, "data, bss and the stack do not fit one 64 KB segment")
ASSERT(SIZEOF(.text) <= 0x10000, "the code does not fit one 64 KB segment")
