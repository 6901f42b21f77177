; A stand-in for the FreeDOS kernel, KERNEL.SYS, of 40,000 bytes: more than
; the room below 07C00h, so a boot program that loads it whole at linear
; 00600h must have moved itself out of the way. Entered at 0060:0000, it
; says on the first serial port, in one line:
;   VELLIDOR-KERNEL cs:ip=0060:0000 bl=00 ss:bp=1FE0:7C00 sig=55AA
;   bpb=<bytes 0Bh to 3Dh at SS:BP, hex> sum=<16-bit sum of its bytes, hex>
;   fill=ok (or fill=bad)
; then ends QEMU through its debug-exit port (QEMU's status 33). The fill
; after the code holds at offset i the byte i * 7 + (i / 512) * 29 + 5Ah,
; which differs from sector to sector, and the kernel checks each of them;
; the sum covers the code too, for the test to hold against the file.
        cpu 8086
        bits 16
        org 0

size            equ 40000
fill            equ 0x0400              ; where the fill begins
; What it keeps lies past the file, so that the file stays as loaded.
entry_cs        equ size
entry_ip        equ size + 2
entry_bx        equ size + 4
entry_ss        equ size + 6
entry_bp        equ size + 8
stack_top       equ size + 0x400

start:
        call .here                      ; the return address tells the IP
.here:
        mov [cs:entry_bx], bx
        mov [cs:entry_ss], ss
        mov [cs:entry_bp], bp
        pop ax
        sub ax, .here
        mov [cs:entry_ip], ax
        mov ax, cs
        mov [cs:entry_cs], ax
        ; Its own stack, past the file too.
        cli
        mov ss, ax
        mov sp, stack_top
        sti
        mov ds, ax
        cld

        mov si, text_cs
        call say
        mov ax, [entry_cs]
        call hex_word
        mov al, ':'
        call put
        mov ax, [entry_ip]
        call hex_word
        mov si, text_bl
        call say
        mov al, [entry_bx]
        call hex_byte
        mov si, text_ssbp
        call say
        mov ax, [entry_ss]
        call hex_word
        mov al, ':'
        call put
        mov ax, [entry_bp]
        call hex_word

        ; The boot sector SS:BP points at: its signature and parameter block.
        mov si, text_sig
        call say
        mov es, [entry_ss]
        mov bx, [entry_bp]
        mov ax, [es:bx + 0x1FE]
        xchg al, ah
        call hex_word
        mov si, text_bpb
        call say
        mov cx, 0x3E - 0x0B
        lea di, [bx + 0x0B]
.bpb:
        mov al, [es:di]
        call hex_byte
        inc di
        loop .bpb

        ; The sum of every byte of the file.
        mov si, text_sum
        call say
        xor si, si
        xor dx, dx
        xor ah, ah
.sum:
        lodsb
        add dx, ax
        cmp si, size
        jb .sum
        mov ax, dx
        call hex_word

        ; The fill, byte by byte.
        mov si, text_fill
        call say
        mov si, fill
.check:
        mov ax, si
        mov bl, 7
        mul bl                          ; AL = low byte of i * 7
        mov bl, al
        mov ax, si
        mov cl, 9
        shr ax, cl
        mov cl, 29
        mul cl                          ; AL = low byte of (i / 512) * 29
        add al, bl
        add al, 0x5A
        cmp al, [si]
        jne .bad
        inc si
        cmp si, size
        jb .check
        mov si, text_ok
        jmp .end
.bad:
        mov si, text_bad
.end:
        call say

        mov dx, 0xF4
        mov al, 0x10
        out dx, al
.halt:
        hlt
        jmp .halt

; Writes the zero-terminated text at DS:SI.
say:
        lodsb
        test al, al
        jz .done
        call put
        jmp say
.done:
        ret

hex_word:
        push ax
        mov al, ah
        call hex_byte
        pop ax
hex_byte:
        push ax
        push cx
        mov cl, 4
        shr al, cl
        pop cx
        call hex_digit
        pop ax
hex_digit:
        and al, 0x0F
        add al, '0'
        cmp al, '9'
        jbe put
        add al, 'A' - '9' - 1
; Writes AL on the serial port and the screen.
put:
        push ax
        push bx
        push dx
        mov dx, 0x3F8
        out dx, al
        mov ah, 0x0E
        mov bx, 0x0007
        int 0x10
        pop dx
        pop bx
        pop ax
        ret

text_cs:   db "VELLIDOR-KERNEL cs:ip=", 0
text_bl:   db " bl=", 0
text_ssbp: db " ss:bp=", 0
text_sig:  db " sig=", 0
text_bpb:  db " bpb=", 0
text_sum:  db " sum=", 0
text_fill: db " fill=", 0
text_ok:   db "ok", 13, 10, 0
text_bad:  db "bad", 13, 10, 0

        times fill - ($ - $$) db 0
%assign i fill
%rep size - fill
        db (i * 7 + (i / 512) * 29 + 0x5A) & 0xFF
%assign i i + 1
%endrep
