// The stream file library. Its recorder, readers and recorder-disk code live in
// the files beside this one.
