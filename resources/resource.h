/* Resource identifiers of Quorvane.exe, shared by the program and
   resources/quorvane.rc: plain #defines, so both C++ and windres read them. */
#ifndef QUORVANE_RESOURCE_H
#define QUORVANE_RESOURCE_H

/* Tray icons: the state of the last check. */
#define IDI_NO_MAIL             101
#define IDI_MAIL                102
#define IDI_CHECKING            128
#define IDI_NETWORK             140
#define IDI_MAIL_ERRORS         143
#define IDI_NO_MAIL_ERRORS      146
#define IDI_ONE_MAIL_ERRORS     147

/* Tray menu icons (with IDI_MAIL and IDI_NO_MAIL above). */
#define IDI_PROPERTY            114
#define IDI_ABOUT               115
#define IDI_EXIT                124

/* Arrival window: its two button icons and its animation clip. */
#define IDI_ARRIVAL_CLOSE       149
#define IDI_ARRIVAL_READ        150
#define IDR_ARRIVAL_AVI         148

/* Dialog templates. */
#define IDD_ABOUT               126
#define IDD_PROGRESS            129
#define IDD_ARRIVAL             137
#define IDD_QUICK_VIEW          144

/* Progress window controls. */
#define IDC_PROGRESS_USER       1017
#define IDC_PROGRESS_HOST       1018

/* Arrival window controls. */
#define IDC_ARRIVAL_ANIMATION   1022
#define IDC_ARRIVAL_FRAME       1041
#define IDC_ARRIVAL_ANIMATION_FRAME 1042

/* Quick view controls. */
#define IDC_QUICK_VIEW_TEXT     1036
#define IDC_QUICK_VIEW_BUTTON   1040

#endif
