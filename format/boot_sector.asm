; The boot sector VELLIDOR writes on every diskette it formats: the jump, the
; BIOS parameter block with its extended part, the boot program, the boot
; message and the names of the two system files. UPDATE_BOOT fills in the
; system name and the fields of the selection's parameter record before each
; write; every other byte is as assembled here.
;
; The BIOS loads the sector at 0000:7C00 and jumps to it with DL = the boot
; drive. The program loads the first three sectors of the first system file
; to 0000:0700 and jumps to 0070:0000 with CH = the media descriptor, DL =
; the drive number at 24h and BX, AX = the low and high word of the first
; data sector; without the system files, or on a read error, it shows the boot
; message, waits for a key and starts the bootstrap again (INT 19h).
; 8086 instructions only.

        cpu 8086
        bits 16
        org 0x7C00

%include "boot_parameters.inc"
%include "boot_message.inc"

vector_1e       equ 0x1E * 4            ; interrupt vector of the parameter table
root_buffer     equ 0x0500              ; the first root directory sector
load_address    equ 0x0700              ; the first system file's sectors

; Frame kept through BP: [bp] and [bp+2] the BIOS's parameter table (offset,
; segment), [bp-4] first root directory sector, [bp-8] first data sector
; (32 bits each, low word first).
boot:                                   ; 3Eh
        cli
        xor ax, ax
        mov ss, ax
        mov sp, 0x7C00
        mov ds, ax
        mov es, ax
        mov bx, vector_1e
        lds si, [bx]
        push ds
        push si
        mov bp, sp
        ; Copy the table over the first 11 bytes of this program, which have
        ; run by now, with a head settle time of 15 ms and this diskette's
        ; sectors per track, and point the vector at the copy.
        mov di, boot
        mov cx, 11
        cld
        rep movsb
        mov ds, ax
        mov byte [boot + 9], 15
        mov cl, [sectors_per_track]
        mov [boot + 4], cl
        mov word [bx], boot
        mov [bx + 2], ax
        sti

        int 0x13                        ; AH = 0: reset, DL as the BIOS left it
        jnc .reset
        jmp error
.reset:

        mov cx, [total_sectors]
        jcxz .large
        mov [total_sectors_32], cx
.large:
        ; First root directory sector: FATs * sectors per FAT + hidden + reserved.
        mov al, [fat_count]
        xor ah, ah
        mul word [sectors_per_fat]
        add ax, [hidden_sectors]
        adc dx, [hidden_sectors + 2]
        add ax, [reserved_sectors]
        adc dx, 0
        push dx
        push ax                         ; [bp-4]
        ; Root directory sectors: (32 * entries + bytes per sector - 1) / bytes per sector.
        mov ax, 32
        mul word [root_entries]
        mov cx, [bytes_per_sector]
        add ax, cx
        adc dx, 0
        sub ax, 1
        sbb dx, 0
        div cx
        xor dx, dx
        add ax, [bp - 4]
        adc dx, [bp - 2]
        push dx
        push ax                         ; [bp-8]: first data sector

        mov ax, [bp - 4]
        mov dx, [bp - 2]
        mov bx, root_buffer
        call read_sector
        jc error
        ; The first two entries must be the system files named at 1E6h.
        mov si, root_buffer
        mov di, system_names
        mov cx, 11
        repe cmpsb
        jne error
        mov si, root_buffer + 32
        mov cl, 11
        repe cmpsb
        jne error

        ; Its first cluster: (cluster - 2) * sectors per cluster + first data sector.
        mov ax, [root_buffer + 0x1A]
        sub ax, 2
        mov cl, [sectors_per_cluster]
        xor ch, ch
        mul cx
        add ax, [bp - 8]
        adc dx, [bp - 6]
        mov bx, load_address
        mov si, 3
.load:
        call read_sector
        jc error
        add ax, 1
        adc dx, 0
        add bx, [bytes_per_sector]
        dec si
        jnz .load

        mov ch, [media]
        mov dl, [drive_number]
        mov bx, [bp - 8]
        mov ax, [bp - 6]
        jmp 0x0070:0x0000

; The boot message by teletype, a key, the BIOS's table back in vector 1Eh
; and the bootstrap again.
error:
        SHOW_MESSAGE
        xor ah, ah
        int 0x16
        les si, [bp]
        mov [vector_1e], si
        mov [vector_1e + 2], es
        int 0x19

; Reads sector DX:AX (counted from this one) to ES:BX with INT 13h AH=02h;
; carry set on failure. Keeps every register but the flags.
read_sector:
        push ax
        push bx
        push cx
        push dx
        cmp dx, [sectors_per_track]     ; the quotient below would not fit:
        jae .fail                       ; a sector beyond any diskette
        div word [sectors_per_track]
        inc dl
        mov cl, dl                      ; sector, 1 based
        xor dx, dx
        div word [heads]
        mov dh, dl                      ; head
        mov ch, al                      ; cylinder bits 0-7
        ror ah, 1
        ror ah, 1
        and ah, 0xC0
        or cl, ah                       ; cylinder bits 8-9 in CL bits 6-7
        mov dl, [drive_number]
        mov ax, 0x0201
        int 0x13
        jmp .done
.fail:
        stc
.done:
        pop dx
        pop cx
        pop bx
        pop ax
        ret

        ; The boot program ends here, before 19Eh: a program that grows past
        ; it fails to assemble (a negative count).
        times 0x19E - ($ - $$) db 0
message:                                ; 19Eh
        db 13, 10, "Non-System disk or disk error", 13, 10
        db "Replace and press any key when ready", 13, 10, 0
system_names:                           ; 1E6h
        db "IBMBIO  COM", "IBMDOS  COM"
        dw 0                            ; 1FCh
        dw 0xAA55                       ; 1FEh
