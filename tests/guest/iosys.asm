; A stand-in for the first system file of a bootable diskette: once the boot
; sector has loaded it to 0000:0700 and jumped to 0070:0000, it says so on
; the first serial port and on the screen, and ends QEMU through its
; debug-exit port (QEMU's status 33).
bits 16
org 0
    push cs
    pop ds
    mov si, message
next:
    lodsb
    test al, al
    jz done
    mov dx, 0x3F8
    out dx, al
    mov ah, 0x0E
    mov bx, 0x0007
    int 0x10
    jmp next
done:
    mov dx, 0xF4
    mov al, 0x10
    out dx, al
halt:
    hlt
    jmp halt
message: db "VELLIDOR-IO.SYS-LOADED", 13, 10, 0
