/* Resource ids of the pictures and icons in assets.rc.
   Plain #defines so that both the resource compiler and C++ can include it. */
#ifndef QORVEX_ASSET_IDS_H
#define QORVEX_ASSET_IDS_H

/* Program icon (ICON resource, same file as the tray icon). */
#define IDI_APP                    1

/* Sign-in window (RCDATA, JPEG). */
#define IDR_SIGNIN_BACKGROUND      101 /* 354 x 424 window background      */
#define IDR_SIGNIN_BUTTON_NORMAL   102 /* 265 x 51 sign-in bar             */
#define IDR_SIGNIN_BUTTON_OVER     103
#define IDR_SIGNIN_BUTTON_PRESSED  104
#define IDR_SIGNIN_CLOSE_NORMAL    105 /* 30 x 30 close cross              */
#define IDR_SIGNIN_CLOSE_OVER      106
#define IDR_SIGNIN_CLOSE_PRESSED   107
#define IDR_INSTALL_PANEL          108 /* 374 x 138 install panel          */
#define IDR_CHOOSE_DRIVE_NORMAL    109 /* 103 x 35 change-folder button    */
#define IDR_CHOOSE_DRIVE_OVER      110
#define IDR_INSTALL_NORMAL         111 /* 136 x 45 install button          */
#define IDR_INSTALL_OVER           112
#define IDR_DRIVE_ICON             113 /* 32 x 32 drive list image         */

/* Server window (RCDATA, JPEG). */
#define IDR_STATUS_PAGE            120 /* 294 x 445 status page            */
#define IDR_MINIMISE_NORMAL        121 /* 31 x 31 minus sign               */
#define IDR_MINIMISE_OVER          122
#define IDR_MINIMISE_PRESSED       123
#define IDR_CLOSE_NORMAL           124 /* 31 x 31 close cross (also the QR dialog) */
#define IDR_CLOSE_OVER             125
#define IDR_CLOSE_PRESSED          126
#define IDR_RUNNING_IMAGE          127 /* 26 x 26 status lamp: running     */
#define IDR_STOPPED_IMAGE          128 /* 26 x 26 status lamp: stopped     */

/* Tray icon (RCDATA, the bytes of a 128 x 128, 32-bit ICO file). */
#define IDR_TRAY_ICON              130

#endif
