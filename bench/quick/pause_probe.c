/* pause_probe URL: plays URL as the player does, stops the channel after 3 s
   (the player's pause) and prints the CLOCK_MONOTONIC time of that call;
   exits 1.5 s later. Built and run by output_cost.py. */
#include "engine/bass.h"
#include <stdio.h>
#include <time.h>
static double mono(void){struct timespec t;clock_gettime(CLOCK_MONOTONIC,&t);return t.tv_sec+t.tv_nsec/1e9;}
int main(int argc,char**argv){
  if(!BASS_Init(-1,44100,0,NULL,NULL))return 1;
  BASS_SetConfig(BASS_CONFIG_NET_PLAYLIST,1);BASS_SetConfig(BASS_CONFIG_NET_PREBUF,0);
  HSTREAM h=BASS_StreamCreateURL(argv[1],0,BASS_UNICODE|BASS_STREAM_STATUS|BASS_STREAM_BLOCK|BASS_STREAM_AUTOFREE,NULL,NULL);
  if(!h)return 1;
  struct timespec nap={0,1000000};
  for(;;){QWORD end=BASS_StreamGetFilePosition(h,BASS_FILEPOS_END);if((DWORD)end==0xFFFFFFFFu)break;
    long long b=(long long)BASS_StreamGetFilePosition(h,BASS_FILEPOS_BUFFER);
    if((DWORD)end&&b*100/(long long)(DWORD)end>75)break; if(!BASS_StreamGetFilePosition(h,BASS_FILEPOS_CONNECTED))break;nanosleep(&nap,NULL);}
  BASS_ChannelPlay(h,0);
  printf("playing %.6f\n",mono());fflush(stdout);
  struct timespec s={3,0};nanosleep(&s,NULL);
  double t=mono();BASS_ChannelStop(h);
  printf("stop %.6f\n",t);fflush(stdout);
  struct timespec s2={1,500000000};nanosleep(&s2,NULL);
  return 0;}
