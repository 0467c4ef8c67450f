/*
 * Defines storage for the firmware library's settings and run state. As globals they start
 * zero-filled until a caller sets them.
 */
#include <morrowkeep/firmware/settings.h>

unsigned int gBootRequestWord1;
unsigned int gBootRequestWord2;

char gModelName[40];
char gNewFW[8];
char NEW_serial[20];
int gForceMode;
int gFCWDD;
int gDSRAT;
int gDD2HE;
int gDSLP;
int gFUFP;
int gDDBCGR;
int gCRCPPA;
int gAVE;
char SettingPath[1024];
int gWorkMode;

int gbootsetting;
char gPinnedSerial[20];
