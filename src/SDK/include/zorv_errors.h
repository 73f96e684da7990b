/* Failure codes shared by the three libraries. 0 is success. */
#ifndef ZORV_ERRORS_H
#define ZORV_ERRORS_H

enum {
  ZORV_OK = 0,
  ZORV_ERR_GENERAL = -1,          /* null handle or general failure */
  ZORV_ERR_WRITER = -2,           /* the stream file writer's second failure code */
  ZORV_ERR_INVALID_ARG = -980,    /* invalid argument, or a frame without the magic */
  ZORV_ERR_NO_MEMORY = -986,
  ZORV_ERR_NO_READER = -998,      /* the player never opened a file */
  ZORV_ERR_NO_RULE = -1186,       /* no rule selected */
  ZORV_ERR_NO_MORE_RULES = -1187,
  ZORV_ERR_LEAD_IN = -1188,       /* a lead-in frame of a reverse step: decode, do not show */
  ZORV_ERR_END = -1189,           /* end of data */
  ZORV_ERR_START = -1190,         /* start of data */
  ZORV_ERR_NOT_OPEN = -1193,      /* not open, or invalid index */
  ZORV_ERR_NOT_FOUND = -1195,     /* allocation failed or position not found */
  ZORV_ERR_READ = -1197,          /* read or seek error */
  ZORV_ERR_OPEN = -1198           /* open failed or file too short */
};

#endif
