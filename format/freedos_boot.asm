; The boot program the system transfer writes on a diskette that gets the
; FreeDOS kernel, KERNEL.SYS. Bytes 00h to 3Dh (the jump and the parameter
; block) stay as UPDATE_BOOT wrote them; the transfer puts bytes 3Eh to 1FDh
; of this sector over the rest.
;
; The BIOS loads the sector at 0000:7C00 and jumps to it with DL = the boot
; drive. The kernel is loaded whole at linear 00600h, which runs past
; 07C00h, so the program first moves itself to 1FE0:7C00. It finds
; KERNEL.SYS by name in the root directory, reads the first FAT and follows
; the file's cluster chain, and enters the kernel at 0060:0000 with BL = DL
; = the boot drive and SS:BP pointing at the moved sector, whose parameter
; block then holds the boot drive at 24h. The file is read in whole
; clusters. When it is not there, is empty or too large, its chain is
; broken, or a read fails three times, it shows the boot message, waits for
; a key and starts the bootstrap again (INT 19h). The program and its
; message end before the name at 1E6h. 8086 instructions only.

        cpu 8086
        bits 16
        org 0x7C00

%include "boot_parameters.inc"
%include "boot_message.inc"

moved_segment   equ 0x1FE0              ; the sector moves to 1FE0:7C00 (linear 27A00h)
kernel_segment  equ 0x0060
buffer          equ 0x7E00              ; after the moved sector: a root directory sector, then the FAT
; The kernel ends below the stack, which grows down from the moved sector:
; at most 313 sectors, to linear 27800h.
kernel_end      equ 0x27800

; The parameter block's fields through BP, which points at the sector.
%define BPB(field) bp + (field) - $$

; Frame below BP: [bp-4] first data sector (32 bits, low word first), [bp-6]
; the segment the next kernel sector goes to.
boot:                                   ; 3Eh
        cli
        cld
        xor ax, ax
        mov ds, ax
        mov si, 0x7C00
        mov di, si
        mov bp, si
        mov ax, moved_segment
        mov es, ax
        mov cx, 256
        rep movsw
        mov ss, ax
        mov sp, bp
        jmp moved_segment:moved
moved:
        mov ds, ax
        sti
        mov [BPB(drive_number)], dl
        xor ax, ax                      ; reset, DL as the BIOS left it
        int 0x13
        jc error

        ; First root directory sector: FATs * sectors per FAT + hidden + reserved.
        mov al, [BPB(fat_count)]
        cbw
        mul word [BPB(sectors_per_fat)]
        add ax, [BPB(hidden_sectors)]
        adc dx, [BPB(hidden_sectors) + 2]
        add ax, [BPB(reserved_sectors)]
        adc dx, 0
        ; Root directory sectors: 16 entries to a 512-byte sector.
        mov si, [BPB(root_entries)]
        add si, 15
        mov cl, 4
        shr si, cl
        push dx
        push ax                         ; [bp-4]: first data sector, once SI is added
        add [bp - 4], si
        adc word [bp - 2], 0

        ; KERNEL.SYS among the root's entries, up to the first unused one.
.sector:
        mov bx, buffer
        call read_sector
.entry:
        cmp byte [bx], 0
        je error
        test byte [bx + 11], 0x18       ; not a directory or the volume label
        jnz .next
        push si
        mov si, kernel_name
        mov di, bx
        mov cx, 11
        repe cmpsb
        pop si
        je .found
.next:
        add bx, 32
        cmp bx, buffer + 512
        jb .entry
        add ax, 1
        adc dx, 0
        dec si
        jnz .sector
        jmp error

.found:
        mov si, [bx + 0x1A]             ; its first cluster

        ; The first FAT, after the reserved sectors.
        mov ax, [BPB(reserved_sectors)]
        xor dx, dx
        add ax, [BPB(hidden_sectors)]
        adc dx, [BPB(hidden_sectors) + 2]
        mov cx, [BPB(sectors_per_fat)]
        mov bx, buffer
.fat:
        call read_sector
        add ax, 1
        adc dx, 0
        add bx, 512
        loop .fat

        ; The file's clusters, each sector to the next 512 bytes from
        ; 0060:0000; SI the cluster. A chain that is broken (a cluster below
        ; 2: none for an empty file), or one that would reach the stack,
        ; goes to the error path.
        mov ax, kernel_segment
        push ax                         ; [bp-6]
.cluster:
        cmp si, 0xFF8
        jae .start
        cmp si, 2
        jb error
        lea ax, [si - 2]
        mov cl, [BPB(sectors_per_cluster)]
        xor ch, ch
        mul cx
        add ax, [bp - 4]
        adc dx, [bp - 2]
.kernel:
        mov es, [bp - 6]
        cmp word [bp - 6], kernel_end / 16
        jae error
        xor bx, bx
        call read_sector
        add word [bp - 6], 512 / 16
        add ax, 1
        adc dx, 0
        loop .kernel
        ; The next cluster: the 12 bits at 3/2 of this one in the FAT.
        mov bx, si
        shr bx, 1
        add bx, si
        mov ax, [buffer + bx]
        test si, 1
        jz .even
        mov cl, 4
        shr ax, cl
.even:
        and ah, 0x0F
        mov si, ax
        jmp .cluster

.start:
        mov bl, [BPB(drive_number)]
        mov dl, bl
        jmp kernel_segment:0

; The boot message by teletype, a key and the bootstrap again.
error:
        SHOW_MESSAGE
        xor ah, ah
        int 0x16
        int 0x19

; Reads sector DX:AX (counted from this one) to ES:BX with INT 13h AH=02h,
; three tries with a reset between them; keeps every register but the flags.
; A sector beyond the diskette or a third failure goes to the error path.
read_sector:
        push ax
        push cx
        push dx
        push si
        cmp dx, [BPB(sectors_per_track)] ; the quotient below would not fit
        jae error
        div word [BPB(sectors_per_track)]
        inc dx
        mov cl, dl                      ; sector, 1 based
        xor dx, dx
        div word [BPB(heads)]
        mov dh, dl                      ; head
        mov ch, al                      ; cylinder (a diskette has fewer than 256)
        mov dl, [BPB(drive_number)]
        mov si, 3
.try:
        mov ax, 0x0201
        int 0x13
        jnc .done
        xor ah, ah
        int 0x13
        dec si
        jnz .try
        jmp error
.done:
        pop si
        pop dx
        pop cx
        pop ax
        ret

message:
        db 13, 10, "Non-System disk or disk error", 13, 10
        db "Replace and press any key when ready", 13, 10, 0
        ; The program and its message end before the name at 1E6h: one that
        ; grows past it fails to assemble (a negative count).
        times 0x1E6 - ($ - $$) db 0
kernel_name:                            ; 1E6h
        db "KERNEL  SYS", "           "
        dw 0                            ; 1FCh
        dw 0xAA55                       ; 1FEh
