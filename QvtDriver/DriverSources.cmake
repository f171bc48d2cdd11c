# What both builds of the driver compile (the NT build, QvtDriver/QvtDriverNT;
# the Windows 9x build, QvtDriver/QvtDriver98), each once in its own tree:
# the driver's portable code, which reaches its system only through the
# platform factory and the implementation factory a build supplies, and the
# subsystem 1 and 2 code the driver carries (qvt_driver_build). A build adds
# its own platform pieces to these.
set(qvt_driver_dir ${CMAKE_SOURCE_DIR}/QvtDriver/QvtDriverNT)
set(QVT_DRIVER_PORTABLE_SOURCES
  ${qvt_driver_dir}/AdapterFacade.cpp
  ${qvt_driver_dir}/AspiLayer.cpp
  ${qvt_driver_dir}/CdRawSector.cpp
  ${qvt_driver_dir}/CdSectorAssembly.cpp
  ${qvt_driver_dir}/CdSectorLayout.cpp
  ${qvt_driver_dir}/CdSubchannel.cpp
  ${qvt_driver_dir}/CdromMedium.cpp
  ${qvt_driver_dir}/CdromUnit.cpp
  ${qvt_driver_dir}/CdromUnitCommands.cpp
  ${qvt_driver_dir}/ControlHook.cpp
  ${qvt_driver_dir}/CountedString.cpp
  ${qvt_driver_dir}/DataFileAccess.cpp
  ${qvt_driver_dir}/DiskMedium.cpp
  ${qvt_driver_dir}/DiskUnit.cpp
  ${qvt_driver_dir}/DriverGlobals.cpp
  ${qvt_driver_dir}/DriverImageFactory.cpp
  ${qvt_driver_dir}/DriverMountInfoKinds.cpp
  ${qvt_driver_dir}/DriverParts.cpp
  ${qvt_driver_dir}/DriverSingletons.cpp
  ${qvt_driver_dir}/ExitList.cpp
  ${qvt_driver_dir}/FeatureTable.cpp
  ${qvt_driver_dir}/ImageChain.cpp
  ${qvt_driver_dir}/ImageOwner.cpp
  # The deferred open of a restored image runs as its requester.
  ${qvt_driver_dir}/ImpersonationContext.cpp
  ${qvt_driver_dir}/InflateOnlyCompress.cpp
  ${qvt_driver_dir}/KernelMemory.cpp
  ${qvt_driver_dir}/KernelServices.cpp
  ${qvt_driver_dir}/LogicalUnit.cpp
  ${qvt_driver_dir}/LogicalUnitCommands.cpp
  ${qvt_driver_dir}/MapperFacade.cpp
  ${qvt_driver_dir}/Medium.cpp
  ${qvt_driver_dir}/MemDiskStream.cpp
  ${qvt_driver_dir}/MountService.cpp
  ${qvt_driver_dir}/PlatformFactory.cpp
  ${qvt_driver_dir}/QvtThread.cpp
  ${qvt_driver_dir}/RegKey.cpp
  ${qvt_driver_dir}/RegistryStore.cpp
  ${qvt_driver_dir}/RestoreImageInfo.cpp
  ${qvt_driver_dir}/ScrambledBlob.cpp
  ${qvt_driver_dir}/ScsiAdapter.cpp
  ${qvt_driver_dir}/SrbSense.cpp
  ${qvt_driver_dir}/TimerList.cpp
  ${qvt_driver_dir}/UnitConfiguration.cpp
  ${qvt_driver_dir}/UnitDeviceInfo.cpp
  ${qvt_driver_dir}/UnitTable.cpp
  ${qvt_driver_dir}/VolumeSectorSize.cpp
)

set(qvt_shared_dir ${CMAKE_SOURCE_DIR}/Shared)
set(QVT_DRIVER_SHARED_SOURCES
  ${CMAKE_SOURCE_DIR}/Base/QvtAssert.cpp
  ${qvt_shared_dir}/Common/ImpFactory.cpp
  ${qvt_shared_dir}/Common/QvtFile.cpp
  ${qvt_shared_dir}/Common/QvtString.cpp
  ${qvt_shared_dir}/Common/QvtSync.cpp
  ${qvt_shared_dir}/Common/ThreadImp.cpp
  ${qvt_shared_dir}/Utility/CRCalcUtility.cpp
  ${qvt_shared_dir}/Cipher/Cipher.cpp
  ${qvt_shared_dir}/Cipher/CipherContext.cpp
  ${qvt_shared_dir}/Cipher/CipherFactory.cpp
  ${qvt_shared_dir}/Cipher/CipherMode.cpp
  ${qvt_shared_dir}/Cipher/CipherModes.cpp
  ${qvt_shared_dir}/Cipher/CipherTableFull.cpp
  ${qvt_shared_dir}/Cipher/Sha1.cpp
  ${qvt_shared_dir}/Cipher/NativeCryptoModule/Aes256.cpp
  ${qvt_shared_dir}/Cipher/NativeCryptoModule/Blowfish.cpp
  ${qvt_shared_dir}/Cipher/NativeCryptoModule/Cast256.cpp
  ${qvt_shared_dir}/Cipher/NativeCryptoModule/Des.cpp
  ${qvt_shared_dir}/Cipher/NativeCryptoModule/Gost.cpp
  ${qvt_shared_dir}/Cipher/NativeCryptoModule/Idea.cpp
  ${qvt_shared_dir}/Cipher/NativeCryptoModule/Rc6.cpp
  ${qvt_shared_dir}/Cipher/NativeCryptoModule/TripleDes.cpp
  ${qvt_shared_dir}/Cipher/NativeCryptoModule/Twofish256.cpp
  ${qvt_shared_dir}/Compress/Compress.cpp
  ${qvt_shared_dir}/Compress/CompressContext.cpp
  ${qvt_shared_dir}/Compress/CompressFactory.cpp
  ${qvt_shared_dir}/Compress/CompressZlib114.cpp
  # The image records and streams; the driver supplies its own kinds of
  # mount info, data-file access and "ZIP" compressor.
  ${qvt_shared_dir}/Image/CdAddress.cpp
  ${qvt_shared_dir}/Image/FatLayout.cpp
  ${qvt_shared_dir}/Image/InfoCursor.cpp
  ${qvt_shared_dir}/Image/QvCipherStream.cpp
  ${qvt_shared_dir}/Image/QvCompressStream.cpp
  ${qvt_shared_dir}/Image/QvtCdText.cpp
  ${qvt_shared_dir}/Image/QvtCompressIndex.cpp
  ${qvt_shared_dir}/Image/QvtDeviceMountInfo.cpp
  ${qvt_shared_dir}/Image/QvtDiskFormatter.cpp
  ${qvt_shared_dir}/Image/QvtFileCdromMountInfo.cpp
  ${qvt_shared_dir}/Image/QvtFileInfo.cpp
  ${qvt_shared_dir}/Image/QvtFileSetStream.cpp
  ${qvt_shared_dir}/Image/SideEncryptor.cpp
  ${qvt_shared_dir}/Image/QvtInfoBase.cpp
  ${qvt_shared_dir}/Image/QvtInfoStub.cpp
  ${qvt_shared_dir}/Image/QvtMountInfo.cpp
  ${qvt_shared_dir}/Image/QvtSessionSet.cpp
  ${qvt_shared_dir}/Image/QvtStream.cpp
)

# qvt_driver_include_test(<test> <driver target> LABEL <label> FOLDER <folder> ALLOWED <folder>...)
#
# Driver code includes nothing of POSIX or Platform/Win32: a test over the
# driver's folder (its tests aside) and every source of its build, following
# their includes, that lets through only the standard library and the
# folders allowed.
function(qvt_driver_include_test name target)
  cmake_parse_arguments(I "" "LABEL;FOLDER" "ALLOWED" ${ARGN})
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(paths "")
  foreach(source IN LISTS sources)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} OUTPUT_VARIABLE path)
    string(APPEND paths "${path}\n")
  endforeach()
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${target}Sources.txt)
  file(WRITE ${list_file} "${paths}")
  list(JOIN I_ALLOWED "," allowed)
  qvt_test(${name} LABEL ${I_LABEL} SOURCES ${CMAKE_SOURCE_DIR}/QvtDriver/QvtDriverNT/tests/DriverIncludesTest.cpp)
  if(TARGET ${name})
    target_compile_definitions(${name} PRIVATE
      QVT_SOURCE_ROOT="${CMAKE_SOURCE_DIR}"
      QVT_BINARY_ROOT="${CMAKE_BINARY_DIR}"
      QVT_DRIVER_FOLDER="${I_FOLDER}"
      QVT_DRIVER_ALLOWED_FOLDERS="${allowed}"
      QVT_DRIVER_SOURCES="${list_file}")
  endif()
endfunction()
