// Option state parsed from the command line and read by the feature subsystems. Each
// setting is a flag (_EN, counts only when exactly 1) and a value (_Num).
#pragma once

#include <cstdint>

extern int Mute_EN;
extern int Mute_Num;
extern int AutoMode;
extern int Manual_EN;
extern int Manual_Num;
extern int Profile_EN;
extern int Profile_Num;
extern int Level_EN;
extern int Level_Num;
extern int H_EN;
extern int H_Num;
extern int V_EN;
extern int V_Num;
extern int ImageChangeRate_EN;
extern float ImageChangeRate_Num;
extern int Bitrate_EN;
extern int Bitrate_Num;
extern int Frame_EN;
extern int Frame_Num;
extern int Progname_EN;
extern char* Str_Progname;
extern int Prognumber_EN;
extern std::uint8_t Program_Num;
extern int Pid_EN;
extern unsigned PID[4];  // pmt, pcr, vpid, apid
extern int Audio_Freq_EN;
extern std::uint8_t Audio_Freq_Num;
extern std::uint8_t Read_Streaming_EN;
extern std::uint8_t Read_IP_Setting_EN;
extern char* Streaming_file;
extern char* Network_file;
