/* An application of the installed libraries, in C: records the frames of a
 * frame file into a stream file, reads the file back (every frame as it went
 * in, then the end), decodes each frame read back and appends its I420 picture
 * to a picture file, and opens and releases a still-picture handle of the
 * player library.
 * usage: use_libraries FRAMES STREAM_FILE PICTURES
 * FRAMES: each frame as a u32 little-endian length, then its bytes. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <ZORV_MediaKit.h>
#include <ZORV_StoreKit.h>
#include <ZORV_ViewKit.h>

#define MAX_FRAMES 256

typedef struct Frame {
  uint8_t* bytes;
  uint32_t size;
} Frame;

static int Fail(const char* what, int rc) {
  fprintf(stderr, "use_libraries: %s (%d)\n", what, rc);
  return 1;
}

static uint32_t LoadLE32(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

/* The frames of a frame file; -1 when it cannot be read or holds none. */
static int LoadFrames(const char* path, Frame* frames) {
  FILE* in = fopen(path, "rb");
  int count = 0;
  uint8_t head[4];
  if (in == NULL) return -1;
  while (count < MAX_FRAMES && fread(head, 1, 4, in) == 4) {
    const uint32_t size = LoadLE32(head);
    uint8_t* bytes = malloc(size ? size : 1);
    if (bytes == NULL || fread(bytes, 1, size, in) != size) {
      free(bytes);
      break;
    }
    frames[count].bytes = bytes;
    frames[count].size = size;
    ++count;
  }
  fclose(in);
  return count > 0 ? count : -1;
}

static int Record(const char* path, const Frame* frames, int count) {
  void* writer = NULL;
  int rc = ZORV_Record_Init(&writer, 1);
  int i;
  if (rc != ZORV_OK) return Fail("ZORV_Record_Init", rc);
  rc = ZORV_Record_OpenFile(writer, path, 0);
  if (rc != ZORV_OK) return Fail("ZORV_Record_OpenFile", rc);
  for (i = 0; i < count; ++i) {
    rc = ZORV_Record_AddStream(writer, frames[i].bytes, frames[i].size, 0);
    if (rc != ZORV_OK) return Fail("ZORV_Record_AddStream", rc);
  }
  rc = ZORV_Record_CloseFile(writer);
  if (rc != ZORV_OK) return Fail("ZORV_Record_CloseFile", rc);
  return ZORV_Record_Release(writer) == ZORV_OK ? 0 : Fail("ZORV_Record_Release", -1);
}

/* Reads the stream file back, checks each frame against what was recorded and
 * decodes it into the picture file. */
static int ReadBackAndDecode(const char* path, const Frame* frames, int count, FILE* pictures) {
  void* reader = NULL;
  void* decoder = NULL;
  ZORV_FILE_INFO info;
  uint8_t* frame = NULL;
  uint32_t size = 0, ms = 0;
  int read = 0, rc;
  if ((rc = ZORV_Read_InitReader(&reader, 0)) != ZORV_OK) return Fail("ZORV_Read_InitReader", rc);
  if ((rc = ZORV_Read_OpenFile(reader, &path, 1, &info)) != ZORV_OK) return Fail("ZORV_Read_OpenFile", rc);
  if ((rc = ZORV_VideoDec_Init(&decoder)) != ZORV_OK) return Fail("ZORV_VideoDec_Init", rc);
  while ((rc = ZORV_Read_GetNextFrame(reader, &frame, &size, &ms)) == ZORV_OK) {
    ZORV_VIDEO_PICTURE picture;
    if (read == count) return Fail("more frames read back than recorded", read);
    if (size != frames[read].size || memcmp(frame, frames[read].bytes, size) != 0) {
      return Fail("a frame read back differs from the recorded one", read);
    }
    rc = ZORV_VideoDec_Decode(decoder, frame, (int32_t)size, &picture);
    if (rc != ZORV_OK) return Fail("ZORV_VideoDec_Decode", rc);
    if (fwrite(picture.data, 1, picture.size, pictures) != picture.size) return Fail("picture file", read);
    if (read == 0) printf("first picture %ux%u\n", (unsigned)picture.width, (unsigned)picture.height);
    ++read;
  }
  if (rc != ZORV_ERR_END) return Fail("ZORV_Read_GetNextFrame", rc);
  if (read != count) return Fail("frames missing after reading back", read);
  printf("%d frames recorded, read back and decoded; %u ms\n", read, (unsigned)info.duration);
  ZORV_VideoDec_Release(decoder);
  ZORV_Read_CloseFile(reader);
  return ZORV_Read_ReleaseReader(reader) == ZORV_OK ? 0 : Fail("ZORV_Read_ReleaseReader", -1);
}

static int OpenStillPicture(void) {
  void* image = NULL;
  int rc = ZORV_Play_InitImage(NULL, &image);
  if (rc != ZORV_OK || image == NULL) return Fail("ZORV_Play_InitImage", rc);
  if ((rc = ZORV_Play_ReleaseImage(image)) != ZORV_OK) return Fail("ZORV_Play_ReleaseImage", rc);
  if ((rc = ZORV_Play_InputImage(NULL, NULL, 0)) != ZORV_ERR_GENERAL) return Fail("ZORV_Play_InputImage(NULL)", rc);
  printf("still-picture handle opened and released\n");
  return 0;
}

int main(int argc, char** argv) {
  static Frame frames[MAX_FRAMES];
  FILE* pictures;
  int count, failed;
  if (argc != 4) {
    fprintf(stderr, "usage: use_libraries FRAMES STREAM_FILE PICTURES\n");
    return 2;
  }
  if ((count = LoadFrames(argv[1], frames)) < 0) return Fail("no frames in the frame file", count);
  if ((pictures = fopen(argv[3], "wb")) == NULL) return Fail("cannot create the picture file", -1);
  failed = Record(argv[2], frames, count) || ReadBackAndDecode(argv[2], frames, count, pictures) ||
           OpenStillPicture();
  if (fclose(pictures) != 0) failed = 1;
  while (count > 0) free(frames[--count].bytes);
  return failed;
}
