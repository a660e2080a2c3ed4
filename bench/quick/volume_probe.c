/* volume_probe URL DELAY_MS: plays URL as the player does, turns the level
   to silence 3 s + DELAY_MS after the start (the player's mute) and prints
   the CLOCK_MONOTONIC time of that call; exits 1.5 s later. The level is
   the master level (BASS_SetVolume) when the library exports it, the
   stream's BASS_ATTRIB_VOL otherwise (older builds). Built and run by
   output_cost.py. */
#include "engine/bass.h"
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
static double mono(void){struct timespec t;clock_gettime(CLOCK_MONOTONIC,&t);return t.tv_sec+t.tv_nsec/1e9;}
int main(int argc,char**argv){
  if(argc<3||!BASS_Init(-1,44100,0,NULL,NULL))return 1;
  BOOL (*setVolume)(float)=(BOOL(*)(float))dlsym(RTLD_DEFAULT,"BASS_SetVolume");
  BASS_SetConfig(BASS_CONFIG_NET_PLAYLIST,1);BASS_SetConfig(BASS_CONFIG_NET_PREBUF,0);
  HSTREAM h=BASS_StreamCreateURL(argv[1],0,BASS_UNICODE|BASS_STREAM_STATUS|BASS_STREAM_BLOCK|BASS_STREAM_AUTOFREE,NULL,NULL);
  if(!h)return 1;
  struct timespec nap={0,1000000};
  for(;;){QWORD end=BASS_StreamGetFilePosition(h,BASS_FILEPOS_END);if((DWORD)end==0xFFFFFFFFu)break;
    long long b=(long long)BASS_StreamGetFilePosition(h,BASS_FILEPOS_BUFFER);
    if((DWORD)end&&b*100/(long long)(DWORD)end>75)break; if(!BASS_StreamGetFilePosition(h,BASS_FILEPOS_CONNECTED))break;nanosleep(&nap,NULL);}
  BASS_ChannelPlay(h,0);
  printf("playing %.6f\n",mono());fflush(stdout);
  long wait_ms=3000+atol(argv[2]);
  struct timespec s={wait_ms/1000,(wait_ms%1000)*1000000L};nanosleep(&s,NULL);
  double t=mono();
  if(setVolume)setVolume(0);else BASS_ChannelSetAttribute(h,BASS_ATTRIB_VOL,0);
  printf("change %.6f %s\n",t,setVolume?"master":"stream");fflush(stdout);
  struct timespec s2={1,500000000};nanosleep(&s2,NULL);
  return 0;}
