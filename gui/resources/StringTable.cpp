/*
 * Holds the wording of the built-in user interface texts in four constant tables and joins them
 * into one list of ids and texts. The build step in MakeResources.cpp walks that list and writes
 * it as a string table script, which is compiled into the program's resources, so a changed
 * wording takes effect only after a rebuild. The tables are split by subject alone: they share one
 * range of ids, and no id occurs twice within or across them. Some literals contain characters
 * such as ™ and µ directly, so the compiler must read this source as UTF-8.
 */
#include "gui/resources/StringTable.h"

#include <cwchar>
#include <memory>
#include <string>

#include "gui/resources/BuiltInTexts.h"

namespace {

// One row of the tables below. Both members are constant expressions, which lets the tables be
// constexpr arrays that need no set-up at run time. Rows need not be sorted: in the safety table
// 5032 stands between 5016 and 5017, and in the shell table 6106 comes before 6000. Code that
// searches the rows must therefore not assume ascending ids.
struct Entry {
    // Must be unique over all four tables, because a string table holds one text per id. It must
    // also fit in 16 bits, the width of a string id in Windows resources; the highest one used
    // here is 61320, below the limit of 65535. Before taking a free number, look in the other
    // tables too: 61257 is missing among the event texts because the calibration table uses it.
    UINT id;
    // Points to a string literal, which lives as long as the program, so nobody frees it. Adjacent
    // literals are joined with nothing between them, so a text split over source lines needs its
    // space inside one of the halves, as in "products " followed by "from" in 3264. Many texts
    // hold printf-style placeholders, whose number, order and types decide which arguments fit:
    // 61179 takes three integers, and 61151 writes %% to show one percent sign. Not every text is
    // such a format, though: 3700 ends in a single percent sign. Line breaks, tabs and the bars in
    // lists such as 3272 belong to the text.
    const wchar_t* text;
};

// The shell's texts.
constexpr Entry kShellTexts[] = {
        {3017, L"aSize"},
        {3018, L"rSize"},
        {3019, L"aPos"},
        {3020, L"rPos"},
        {3021, L"Time"},
        {3022, L"Rejects"},
        {3023, L"Failed to set system clock!"},
        {3025, L"Shift Begin"},
        {3027, L"Shift End"},
        {3028, L"Input Image"},
        {3029, L"Batch Size"},
        {3030, L"%a, %d. %b %Y, %H:%M:%S"},
        {3031, L"Throughput"},
        {3032, L"Image"},
        {3033, L"of"},
        {3035, L"Passes"},
        {3037, L"Do you really want to delete this Product? This cannot be undone!"},
        {3038, L"Do you really want to rename the selected Product?"},
        {3042, L"%B %d, %Y\n%I:%M:%S %p"},
        {3046, L"Product contains no contaminant autolearn operator!"},
        {3049, L"Currently no operator is enabled for which foreign material auto-learn can be "
               L"performed."},
        {3055, L"None of the operators is able to perform foreign material auto-learn"},
        {3057, L"Login-Error, please check your input."},
        {3065, L"Validation Mode"},
        {3066, L"GV-Validation"},
        {3073, L"KQF-Viewer not installed!"},
        {3144, L"P"},
        {3146, L"I"},
        {3173, L"Opening the Repository requires that you first press the 'Stop'-Button!"},
        {3174, L"No drive available for storing the data."},
        {3231, L"Lane"},
        {3235, L"Product"},
        {3247, L"Acquisition off"},
        {3248, L"Auto-Adjust"},
        {3249, L"Image saved"},
        {3250, L"Image save failed"},
        {3251, L"Image loaded"},
        {3254, L"No Image to save"},
        {3256, L"Wrong Password!"},
        {3264, L"Do you really want to switch to Validation Mode?\n(This will prevent products "
               L"from being counted and added to the statistic.\nPress the Validation-Button again "
               L"to deactivate the Validation Mode.)"},
        {3265, L"Do you really want to reset the counters and statistics of this product?"},
        {3269, L"Couldn't load the image!"},
        {3272, L"Inactive|Throughput|Passes|Rejects|"},
        {3273, L"Monday"},
        {3274, L"Tuesday"},
        {3275, L"Wednesday"},
        {3276, L"Thursday"},
        {3277, L"Friday"},
        {3278, L"Saturday"},
        {3279, L"Sunday"},
        {3330, L"No Products configured"},
        {3339, L"Timeline"},
        {3340, L"Histogram"},
        {3341, L"Report"},
        {3514, L"Save only ROI ( Region of Interest )"},
        {3656, L"Text"},
        {3658, L"Load KQF\nLoad KQF"},
        {3659, L"Save to KQF-File\nSave to KQF-File"},
        {3660, L"Go To First Image\nGo To First Image"},
        {3662, L"Go To Previous Image\nGo To Previous Image"},
        {3663, L"Go To Next Image\nGo To Next Image"},
        {3664, L"Go To Latest Image\nGo To Latest Image"},
        {3665, L"Show/Hide Cross-Sections\nShow/Hide Cross-Sections"},
        {3666, L"Zoom in\nZoom in"},
        {3667, L"Zoom out\nZoom out"},
        {3668, L"Zoom to actual size\nZoom to actual size"},
        {3669, L"Clip Image\nClip Image"},
        {3670, L"Show Low-Energy Layer\nShow Low-Energy Layer"},
        {3671, L"Show High-Energie Layer\nShow High-Energie Layer"},
        {3672, L"Show/Hide Tooltips\nShow/Hide Tooltips"},
        {3673, L"Show 4th View (i.e. 4th line segment)\nShow 4th View (i.e. 4th line segment)"},
        {3674, L"Show 1st View (i.e. 1st line segment)\nShow 1st View (i.e. 1st line segment)"},
        {3675, L"Show 2nd View (i.e. 2nd line segment)\nShow 2nd View (i.e. 2nd line segment)"},
        {3676, L"Show 3rd View (i.e. 3rd line segment)\nShow 3rd View (i.e. 3rd line segment)"},
        {3677, L"Show/Hide 2nd Cursor\nShow/Hide 2nd Cursor"},
        {3678, L"Adjust Color/Contrast\nAdjust Color/Contrast"},
        {3679, L"Auto Adjust\nAuto Adjust"},
        {3680, L"Show Histogram\nShow Histogram"},
        {3681, L"Show/Hide Rulers\nShow/Hide Rulers"},
        {3682, L"Tile horizontally"},
        {3683, L"Tile vertically"},
        {3684, L"Show/Hide ROI-Tracker\nShow/Hide ROI-Tracker"},
        {3685, L"New Window\nNew Window"},
        {3694, L"Cascade"},
        {3696, L"Zoom to ROI\nZoom to ROI"},
        {3697, L"Show only reject-images\nShow only reject-images"},
        {3698, L"Show All"},
        {3699, L"Log"},
        {3700, L"Zoom: 999%"},
        {3701, L"xSize: 4096 x 4096"},
        {3702, L"xPos: 4096, 4096"},
        {3703, L"Lo: 99999"},
        {3704, L"Hi: 99999"},
        {3705, L"LOFF: 9999"},
        {3706, L"help_eng\\index.htm"},
        {3715, L"Apply settings to all Frames\nApply settings to all Frames"},
        {3716, L"Please enter a name for the new setup!"},
        {3717, L"Please select a setup to copy"},
        {3718, L"Copying setup failed"},
        {3742, L"Foreign Material Auto-Learn"},
        {3743, L"This will start the procedure for auto-learning foreign material parameters.\nDo "
               L"you want to proceed?"},
        {3744, L"Do you want to perform foreign material autolearn for your newly created "
               L"product?\nIf yes, Tessaro\u2122 will switch to this product!"},
        {3761, L"Could not print!\nCheck if a Printer is configured."},
        {3762, L"During this Action Shifts will be disabled. Do you want to proceed?"},
        {3765, L"Creating new product failed."},
        {3768, L"Load KQF (reject)\nLoad KQF (reject)"},
        {3769, L"Load KQF (stored)\nLoad KQF (stored)"},
        {3772, L"Repush Image\nRepush Image"},
        {3819, L"Do you really want to print a report of the current statistics?"},
        {3845, L"None|X27|X31|X34|X36|"},
        {3861, L"Opening the Help requires that you first press the 'Stop'-Button!"},
        {3868, L"Do you really want to delete the Repository?\nThis action cannot be undone.\n"},
        {3881, L"average"},
        {3882, L"average accepted"},
        {3883, L"average rejected"},
        {3884, L"sum"},
        {3885, L"sum accepted"},
        {3886, L"sum rejected"},
        {3887, L"std dev"},
        {3888, L"std dev accepted"},
        {3889, L"std dev rejected"},
        {3890, L"min"},
        {3891, L"min accepted"},
        {3892, L"min rejected"},
        {3893, L"max"},
        {3894, L"max accepted"},
        {3895, L"max rejected"},
        {3896, L"last accepted"},
        {3897, L"last rejected"},
        {3898, L"last too low"},
        {3899, L"last too high"},
        {3900, L"weighted avg"},
        {3901, L"weighted avg accepted"},
        {3902, L"weighted avg rejected"},
        {3907, L"Failed top copy Repository. Internal database not found."},
        {3908, L"Failed to copy Repository. File not found."},
        {3909, L"Failed to copy Repository. Volume not found."},
        {3910, L"Not enough disk space available to copy the Repository."},
        {3911, L"Failed to copy Repository. Could not create directory."},
        {3912, L"Failed to copy files from the Repository."},
        {3924, L"out of range"},
        {3925, L"Copying Repository..."},
        {3926, L"Opening Repository..."},
        {3928, L"GV Calibration"},
        {3929, L"To start GV Calibration, please enter username"},
        {3930, L" and password"},
        {3951, L"Off|X49|X51|X58|X61|X63|X66|X74|"},
        {3952, L"Do you want to save the settings for the current product?"},
        {3959, L"M"},
        {3960, L"Reject-Rate"},
        {6106, L"Passes-Rate"},
        // Help texts of the tool bar's and the main tab's buttons.
        {6000, L"Save Image or Statistic"},
        {6001, L"Load an Image"},
        {6002, L"Show first Image in Queue"},
        {6003, L"Show previous Image in Queue"},
        {6004, L"Show next Image in Queue"},
        {6005, L"Show last Image in Queue"},
        {6006, L"Adjust Contrast/Brightness of Image"},
        {6007, L"Auto-Adjust Contrast/Brightness"},
        {6008, L"Toggle between images and product photo"},
        {6009, L"Toggle between title bar and value bars"},
        {6010, L"Show only rejected Images"},
        {6011, L"Increase Timeframe"},
        {6012, L"Decrease Timeframe"},
        {6013, L"Show this Help-Screen"},
        {6015, L"Passes Counter"},
        {6016, L"Reject Counter"},
        {6017, L"Perform Foreign Material Autolearn"},
        {6018, L"Enable Validation Mode | Reset Statistics"},
        {6019, L"Configure Rejecters | Show Reject Statistics"},
        {6020, L"Show Main-Dialog | Show Sensitivity-Dialog"},
        {6029, L"Show the complete Online-Help"},
        {6069, L"Manually stored Images | Reject-Images"},
        {6070, L"Select the Image to load"},
        {6071, L"Load the selected Image"},
        {6072, L"Switch to frame with newest image"},
        {6097, L"Toggle contaminant identification marker"},
        {3983, L"Reject Bin Control"},
        {3984, L"You have to log in to unlock the reject bin. After log in you have a certain "
               L"amount of time to open the reject bin. Please close the bin within this time. "
               L"Otherwise an error will be signaled."},
        {3977,
         L"Press OK to start the GV-Quality-Test.\nThe machine will continuously make images of "
         L"the low CL calibration body\nbuilt into the shutter and will log the CL values to file "
         L"'cl-values.csv'.\nTo stop the test press again the button 'GV-Quality-Test'.\n\nPress "
         L"Cancel to leave this dialog without starting the test mode."},
        {3988, L"A"},
        {3989, L"E"},
        {4000, L"Enter new Charge Number for Product:"},
        {4032, L"Next object will be rejected!"},
        {60998, L"OK"},
        {60999, L"Retry"},
        {61000, L"Cancel"},
};

// The safety-system view's texts; its configuration names them by identifier.
constexpr Entry kSafetyTexts[] = {
        {5000, L"Status OK"},
        {5001, L"Status Operated"},
        {5002, L"Unknown Element"},
        {5003, L"Ready For Reset"},
        {5004, L"Device Malfunction"},
        {5005, L"Errors Cleared\nPress Reset"},
        {5006, L"Safety System Alarm"},
        {5007, L"Safety System"},
        {5008, L"\tS E R V I C E  M O D E\t\tS E R V I C E  M O D E\t\tS E R V I C E  M O D E"},
        {5009, L"Input signal is missing"},
        {5010, L"Front E-Stop"},
        {5011, L"Rear E-Stop"},
        {5012, L"Louver Plate Left"},
        {5013, L"Louver Plate Right"},
        {5014, L"Proximity Switch"},
        {5015, L"External E-Stop"},
        {5016, L"Generator Interlock"},
        {5032, L"Interlock is opened"},
        {5017, L"Detector Interlock"},
        {5018, L"Temperature Sensor"},
        {5019, L"Water Flow Sensor"},
        {5020, L"RAD Shutter"},
        {5021, L"Safety Photo Eye"},
        {5034, L"Photo Eye is blocked"},
        {5022, L"PNOZ Shutter Reset"},
        {5023, L"Interlock is opened"},
        {5024, L"Machine is overheated"},
        {5025, L"Low Water Flow"},
        {5026, L"Safety System Alarm\nPNOZ Safety System\nConnection Error"},
        {5027, L"Reading Safety System Data..."},
        {5028, L"Safety System Alarm\nPNOZ Safety System\nCommunication Error"},
        {5029, L"Shutter NOT closed!"},
        {5030, L"Interlock is opened"},
        {5031, L"E-Stop pressed"},
        {5033, L"Malfunction detected"},
        {5037, L"E-Stop"},
        {5038, L"Louver Access Panel Left"},
        {5039, L"Louver Access Panel Left"},
        {5040, L"Louver Access Panel Right"},
        {5041, L"Louver Access Panel Right"},
        {5042, L"Access Panel is opened"},
        {5043, L"Left Curtain Interlock"},
        {5044, L"Right Curtain Interlock"},
        {5045, L"Curtain is removed"},
        {5046, L"Hopper Interlock"},
        {5047, L"Hopper is removed"},
        {5048, L"Right Reject Guard Interlock"},
        {5049, L"Left Reject Guard Interlock"},
        {5050, L"Guard is removed"},
        {5051, L"Collimator Interlock"},
        {5052, L"Interlock is opened"},
        {5053, L"Plant Ok Feedback"},
        {5054, L"Feedback is missing"},
        {5055, L"Left E-Stop"},
        {5056, L"Right E-Stop"},
        {5057, L"Conveyor Access Panel"},
        {5058, L"Access Panel is opened"},
        {5059, L"Photo Eye Guard"},
        {5060, L"Photo Eye is blocked too long"},
        {5061, L"Left Front Louver Interlock"},
        {5062, L"Right Front Louver Interlock"},
        {5063, L"Right Rear Louver Interlock"},
        {5064, L"Left Rear Louver Interlock"},
        {5065, L"Front Left E-Stop"},
        {5066, L"Front Right E-Stop"},
        {5067, L"Back Right E-Stop"},
        {5068, L"Back Left E-Stop"},
        {5069, L"Retractor Right E-Stop"},
        {5070, L"Retractor Left E-Stop"},
        {5081, L"Retracter\nFront E-Stop"},
        {5082, L"Retracter\nRear E-Stop"},
        {5071, L"Left Louver E-Stop"},
        {5072, L"Right Louver E-Stop"},
        {5073, L"Left Louver Back Access Panel Interlock"},
        {5074, L"Right Louver Back Access Panel Interlock"},
        {6091, L"Left Louver Front Access Panel Interlock"},
        {6092, L"Right Louver Front Access Panel Interlock"},
        {5075, L"Right Louver Front Top Interlock"},
        {5076, L"Right Louver Front Bottom Interlock"},
        {5077, L"Left Louver Front Top Interlock"},
        {5078, L"Left Louver Front Bottom Interlock"},
        {5079, L"Front Reject Guard Interlock"},
        {5080, L"Rear Reject Guard Interlock"},
        {5083, L"X-Ray Enabled Switch"},
        {5084, L"X-Ray is disabled"},
        {5085, L" Rear Right Reject  E-Stop"},
        {5086, L"  Rear Left Reject    E-Stop"},
        {5087, L"Front Reject E-Stop"},
        {5088, L"Pressure Drop detected"},
        {5089, L"Pressure Switch"},
        {5091, L"Pipe Interlock Right"},
        {5090, L"Pipe Interlock Left"},
        {5092, L"Interlock is open"},
        {6076, L"Front Access Panel"},
        {6077, L"Rear Access Panel"},
        {6078, L"Access Panel Opened"},
        {6079, L"Top Hatch"},
        {6080, L"Top Hatch Open"},
        {6081, L"Front Belt Tension"},
        {6082, L"Rear Belt Tension"},
        {6083, L"Pressure Low"},
        {6084, L"Left-Hand Conveyor"},
        {6085, L"Right-Hand Conveyor"},
        {6086, L"Underguard Open"},
        {6088, L"Main Conveyor Disconnector"},
        {6089, L"Retractor  Conveyor Disconnector"},
        {6090, L"Switched off"},
        {6093, L"Left Underguard or Bulkhead"},
        {6094, L"Right Underguard or Bulkhead"},
        {6095, L"Center Underguard"},
        {6096, L"Generator"},
        {5036, L"\t\t\tS H U T T E R   F O R C E D   O P E N"},
};

// The event texts: 61000 plus the event code; codes without text have no entry.
constexpr Entry kEventTexts[] = {
        {61001, L"Insufficient external waterflow for air conditioner!\n\nPress the Stop-button "
                L"and check the air conditioner and/or chiller.\n\nWhen message disappears, press "
                L"Run-button to restart machine."},
        {61002, L"Open Interlocks!\n\nPress the Stop-button and check Interlocks "
                L"at:\n-Collimators\n-Detector Boxes\n-Conveyor Access Panel\n-Left & Right "
                L"Louvers\n-Left & Right Underlouver-Shieldings (Sondo, Brevo, Veska F, Veska "
                L"G)\n\nWhen message disappeared, press Run-button to restart machine."},
        {61003, L"Front Access Panel(s) open!\n\nPress the Stop-button and close the Access "
                L"Panel(s).\n\nWhen message disappeared, press Run-button to restart machine."},
        {61004, L"Back Access Panel or top hatch open!\n\nPress the Stop-button and close the Back "
                L"Access Panel or the top hatch.\n\nWhen message disappeared, press Run-button to "
                L"restart machine."},
        {61005, L"Broken X-Ray lamp(s)!\n\nPress the Stop-button and exchange the X-Ray "
                L"lamp(s).\n\nWhen message disappeard, press Run-button to restart machine."},
        {61006,
         L"E-Stop(s) pressed or Louver Access Panel(s) open!\n\nPress the Stop-Button "
         L"and:\n-release all E-Stops\n-close all Louver Access Panels properly (Sondo, Brevo)\n "
         L"When message disappeared, press Reset-Button, then Run-Button to restart machine."},
        {61007, L"Compressor malfunction inside the air-conditioner!\n\nPress the Stop-button and "
                L"reset the air-conditioner (see manual).\nWhen message disappeared, press "
                L"Run-button to restart machine."},
        {61008, L"Insufficient cooling water flow!\n\n Press the Stop-button and check water "
                L"flow.\n\nWhen message disappeared, press Run-button to restart machine."},
        {61011, L"Consecutive reject limit reached %d time(s)!"},
        {61012, L"Normalization Failed. Press the Stop button to continue."},
        {61013, L"Out of Memory"},
        {61014, L"Demo-Acquisition reported an error."},
        {61015, L"Demo-Acquisition reported a startup problem."},
        {61016, L"Pool Processing reported an error!"},
        {61017, L"Initialization of PC Data-Acquisition Hardware failed!"},
        {61018,
         L"Direct Memory Access Buffer not large enough for defined \"LinesPerBuf\"-parameter."},
        {61019, L"Error while reading Direct Memory Access (DMA) Hardware."},
        {61020, L"Error while programming Direct Memory Access (DMA) Hardware."},
        {61021, L"DMA Cable Compensation Failed"},
        {61022, L"Programming PC Data-Acquisition Hardware failed."},
        {61023, L"Programming PC Data-Acquisition Timing Module failed."},
        {61024, L"Missing System variable 'Tessaro C:\\Dorvik...'"},
        {61025, L"Error while programming Detector Acquisition hardware."},
        {61026, L"No machine hardware detected!\nProceeding in Demo Mode."},
        {61028, L"Line Acquisition reported a startup problem!"},
        {61029, L"DemoAcquisition reported a startup problem!"},
        {61030, L"Error opening COM-Port for DOV"},
        {61031, L"Reading Sensor Data failed!"},
        {61032, L"Reading Sensor Data returned error %d!"},
        {61033, L"Calculating Sensor Auto Adjustment Gain failed!"},
        {61034, L"Blind diodes out of range. Ignoring blind diodes."},
        {61035, L"Invalid parameters FirstBlindDiode/LastBlindDiode! Dual energy requires at least "
                L"2 blind diodes. Ignoring blind diodes!"},
        {61036, L"Resource Problem: Processing Instruction could not be started!"},
        {61037, L"Poller module terminated."},
        {61038, L"Reading sensor data reported a problem."},
        {61039, L"GV Calibration Shutter Servo reported a problem!"},
        {61042, L"Invalid module index in physical value %d!"},
        {61043, L"Configuration problem:\nNo acquisition algorithm started!"},
        {61044, L"Failed to load Fat Analysis-DLL!"},
        {61045, L"Wrong Fat Analysis Dll Version: 5.00 .... 5.99 required! Algorithm disabled!"},
        {61046, L"Fat Analysis DLL has reported an error!"},
        {61049, L"Detector Compensation File-Error (%s)!"},
        {61054, L"EdgeDetect configuration problem:\nRadius parameter out of range!"},
        {61056, L"MorphPeak configuration problem:\n Radius parameter should never be 0!"},
        {61057, L"MorphPeakFilter configuration problem:\n Invalid Radius parameter!"},
        {61058, L"MultiSidedEdgeFilter configuration problem:\n Invalid number of filter-pixels!"},
        {61059, L"More than one deferred execution node (%s)!"},
        {61060, L"No node defined in operator %s!"},
        {61061, L"Physical Value '%s': Inconsistent Setup Page Type!"},
        {61062, L"QuadFilter: Image Dimension exceeds filter capability, max. allowed x/y-image "
                L"dimension is 1024"},
        {61063, L"SickSerialLink: Connection closed. Error code %d!"},
        {61064, L"BoxDetect already used by another RejectProcessor."},
        {61065, L"Do not configure two highpriority reject banks with the same distance!!!\n"},
        {61066, L"Invalid reject bank number: %d! Using 0."},
        {61067, L"GUI Processor reported a startup problem!"},
        {61068, L"Image Processing reported a lane %s problem!"},
        {61069, L"DrusselSocketServerLink: Cannot listen to port %d."},
        {61070, L"DrusselSocketServerLink: WriteData failed."},
        {61071, L"DrusselSocketServerLink: Buffer overflow. Discarding barcode '%S'"},
        {61072, L"SickSerialLink: OpenConnection returned error code %d!"},
        {61073, L"SickSerialLink: Buffer overflow!"},
        {61074, L"SickSerialLink: Buffer underflow!"},
        {61075, L"TCP WSA Startup failed with error %d!"},
        {61076, L"New Drive Found.         "},
        {61077, L"Unmounted Drive. You may now savely remove it."},
        {61078,
         L"Too many reject verify signals configured! Check configuration of the reject banks."},
        {61079, L"All hardware errors cleared. Press the stop button to continue."},
        {61117, L"Warning: Empty package reject sensor (X38-3) is permanently blocked!\nPlease "
                L"check for jam condition or misaligned sensor."},
        {61118, L"Warning: Empty package reject sensor (X38-4) is permanently blocked!\nPlease "
                L"check for jam condition or misaligned sensor."},
        {61119, L"Warning: Empty package reject sensor (X38-5) is permanently blocked!\nPlease "
                L"check for jam condition or misaligned sensor."},
        {61120, L"Warning: Empty package reject sensor (X38-6) is permanently blocked!\nPlease "
                L"check for jam condition or misaligned sensor."},
        {61121, L"Warning: Empty package reject sensor (X38-7) is permanently blocked!\nPlease "
                L"check for jam condition or misaligned sensor."},
        {61122, L"Warning: Empty package reject sensor (X38-8) is permanently blocked!\nPlease "
                L"check for jam condition or misaligned sensor."},
        {61123, L"Warning: Empty package reject sensor (X38-9) is permanently blocked!\nPlease "
                L"check for jam condition or misaligned sensor."},
        {61124, L"Warning: Empty package reject sensor (X38-10) is permanently blocked!\nPlease "
                L"check for jam condition or misaligned sensor."},
        {61125, L"Warning: Reject verify sensor (X38-11) is permanently blocked!\nPlease check for "
                L"misaligned sensor."},
        {61126, L"Warning: Reject verify sensor (X38-12) is permanently blocked!\nPlease check for "
                L"misaligned sensor."},
        {61127, L"Warning: Reject verify sensor (X38-13) is permanently blocked!\nPlease check for "
                L"misaligned sensor."},
        {61128, L"Warning: Reject verify sensor (X38-14) is permanently blocked!\nPlease check for "
                L"misaligned sensor."},
        {61129, L"Warning: Reject verify sensor (X38-15) is permanently blocked!\nPlease check for "
                L"misaligned sensor."},
        {61130, L"Warning: Reject verify sensor (X38-16) is permanently blocked!\nPlease check for "
                L"misaligned sensor."},
        {61131, L"Warning: Reject verify sensor (X39-3) is permanently blocked!\nPlease check for "
                L"misaligned sensor."},
        {61132, L"Warning: Reject verify sensor (X39-4) is permanently blocked!\nPlease check for "
                L"misaligned sensor."},
        {61133,
         L"Reject Verification Error occurred at rejecter 1\n(%d reject(s) missed since %s)"},
        {61134,
         L"Reject Verification Error occurred at rejecter 2\n(%d reject(s) missed since %s)"},
        {61135,
         L"Reject Verification Error occurred at rejecter 3\n(%d reject(s) missed since %s)"},
        {61136,
         L"Reject Verification Error occurred at rejecter 4\n(%d reject(s) missed since %s)"},
        {61137,
         L"Reject Verification Error occurred at rejecter 5\n(%d reject(s) missed since %s)"},
        {61138,
         L"Reject Verification Error occurred at rejecter 6\n(%d reject(s) missed since %s)"},
        {61139,
         L"Reject Verification Error occurred at rejecter 7\n(%d reject(s) missed since %s)"},
        {61140,
         L"Reject Verification Error occurred at rejecter 8\n(%d reject(s) missed since %s)"},
        {61141, L"Error: GreaterThan: Input image is not dual energy. High layer can not be "
                L"processed! Please switch mode."},
        {61142, L"Error: AdaptiveGreaterThan: Input image is not dual energy. High layer can not "
                L"be processed! Please switch mode."},
        {61143,
         L"Input signal PhotoEye1 (IOB X65 1-3) used for more than one function! Usage disabled!"},
        {61144,
         L"Input signal PhotoEye2 (IOB X65 4-6) used for more than one function! Usage disabled!"},
        {61145,
         L"Input signal PhotoEye3 (IOB X64 1-3) used for more than one function! Usage disabled!"},
        {61146,
         L"Input signal PhotoEye4 (IOB X64 4-6) used for more than one function! Usage disabled!"},
        {61147, L"Input signal IOB X49 used for more than one function! Usage disabled!"},
        {61148, L"Input signal IOB X51 used for more than one function! Usage disabled!"},
        {61149, L"Machine Warm-Up Delay.\nPlease wait. Balloon will disappear automatically.\nOr "
                L"press OK to start normalization and processing or cancel to start processing "
                L"without normalization."},
        {61150, L"Calibration Shutter Error because of an electrical or mechanical "
                L"problem!\n\nPress the STOP button and then press Retry.\nIf problem disappears "
                L"press Run-button to restart machine."},
        {61151, L"Detector Compensation!\n\nPlease enter the calibration body as long as this "
                L"message appears. (%d%%)"},
        {61152, L"Detector Compensation was successful."},
        {61153, L"Detector Compensation failed!"},
        {61154, L"Could not open com port for Calibration Shutter!"},
        {61155, L"The Emerson EI203 controller was not\nprogrammed for the Calibration Shutter !"},
        {61156, L"COM-Port connection error. Fix the problem and press 'Retry', or click 'Cancel' "
                L"if you don't want to use the printer."},
        {61157, L"YQV Calibration for weak hardening calibration body failed !"},
        {61158, L"YQV Calibration for strong hardening calibration body failed !"},
        {61159, L"Detector Compensation not supported for this machine configuration!"},
        {61160, L"UPS battery is discharged."},
        {61161, L"UPS battery needs replacing."},
        {61162, L"Unable to communicate with UPS."},
        {61163, L"UPS enabling SmartBoost."},
        {61164, L"UPS enabling SmartTrim."},
        {61165, L"Maximum UPS internal temperature exceeded."},
        {61166, L"UPS is on battery. Shutdown Sequence starts ...."},
        {61167, L"Communication lost while on battery. Shutdown Sequence starts ...."},
        {61168, L"UPS: Administrative shutdown. Shutdown Sequence starts ...."},
        {61169, L"UPS output overload. Shutdown Sequence starts ...."},
        {61170, L"UPS: Low battery condition. Shutdown Sequence starts ...."},
        {61171, L"A Radiation shutter problem occurred!\nShutter: %s"},
        {61172, L"Radiation shutter hardware problem!\nWrong version or communication "
                L"error.\nSolve the problem and press 'Retry'."},
        {61173, L"Remote Product Switch\n\nPlease confirm the remote product switch."},
        {61174, L"Radiation shutter photo eye triggered too long!\nPlease check for jam condition "
                L"or misaligned photo eye."},
        {61175, L"Are you sure you want to cancel the Remote Product Switch?\n\nPress OK to cancel "
                L"the Remote Product Switch.\nPress Cancel to continue the Remote Product Switch."},
        {61176, L"Frequency Drive has reported an error!"},
        {61177, L"Frequency Drive Communication Error!\nLoopback Test FAILED.\nCheck cable "
                L"connection and communication\nparameters and press 'Retry'."},
        {61178, L"Programming of the Frequency Drive FAILED!\nOne or more of the parameters you "
                L"wanted to change can only be set\nwhen the conveyor is stopped.\nThese "
                L"parameters are discarded.\nStop the conveyor and set the parameters again."},
        {61179, L"The wrong louver plates were inserted!\n Left Plate: %d\n Right Plate: %d\n "
                L"Expected: %d\nReplace plates and press stop button to continue."},
        {61180, L"Parity Error on left louver plate!"},
        {61181, L"Parity Error on right louver plate!"},
        {61182,
         L"Open Interlocks!\n\nCheck Interlocks at:\n-Collimators\n-Detector Boxes\n-Conveyor "
         L"Access Panels\n-Left & Right Louvers\nAfter closing all interlocks, press Stop-button "
         L"until message disappears.\nPress Run-button to restart machine."},
        {61183, L"E-Stop(s) pressed or Louver Access Panel(s) open!\n\nRelease all E-Stops, close "
                L"all Louver Access Panels properly.\nPress the Stop-button until message "
                L"disappears.\nPress Run-button to restart machine."},
        {61184, L"Product configuration could not be loaded completely. Check slog file for "
                L"further details."},
        {61185, L"Not enough disk space available to write to Repository.\nPlease delete old data "
                L"by clicking the Trashcan-Icon in the Repository."},
        {61186, L"Validation Reminder.\n\nPlease perform a validation process."},
        {61187, L"Radiation Shutter AutoLearn timed out! Please start AutoLearn again."},
        {61188, L"Belt speed too low."},
        {61189, L"Hurry up! Feed in one container."},
        {61190, L"Radiation Shutter AutoLearn successful. Object Length: %d BEP"},
        {61191,
         L"Calculated radiation shutter open delay too short!\n\nTo solve the problem, adjust "
         L"photo-eye distance or belt speed and relearn the radiation shutter timing."},
        {61192, L"AutoSetup successful."},
        {61193, L"AutoSetup failed! Please repeat AutoSetup procedure."},
        {61194, L"Please insert one product into the machine.\nMake sure there are no other "
                L"products on the belt."},
        {61195,
         L"Setting the frequency reference (nominal frequency)\nfor the Frequency Drive "
         L"FAILED!\nConveyor will run with the last set or with the mnimum frequency.\nPossible "
         L"reasons:\n- Cable connection is broken\n- Communication parameters are wrong\n- Minimum "
         L"operating frequency was misconfigured\nFix the problem and press 'Retry'."},
        {61196, L"ERROR: Rejecter distance too short! Increase distance to rejecter or reduce "
                L"number of image processing operators."},
        {61197, L"ERROR: Empty package rejecter distance too short! Increase distance to rejecter "
                L"or reduce number of image processing operators."},
        {61198, L"ERROR: Detector initialization failed."},
        {61199, L"GV Validation Reminder.\n\nPlease perform a validation process."},
        {61200, L"Connection to XRE controller failed!\n\nPlease check USB connection and proper "
                L"configuration and press 'Retry'."},
        {61201, L"The XRC reported increased voltage or current!\n\nPlease check log file for "
                L"detailed information."},
        {61203, L"Frequency Drive reports a fault signal: E01 Overcurrent in static operation\nFix "
                L"the error and click OK when done to reset the drive."},
        {61204, L"Frequency Drive reports a fault signal: E02 Overcurrent during deceleration\nFix "
                L"the error and click OK when done to reset the drive."},
        {61205, L"Frequency Drive reports a fault signal: E03 Overcurrent during acceleration\nFix "
                L"the error and click OK when done to reset the drive."},
        {61206, L"Frequency Drive reports a fault signal: E04 Overcurrent at standstill\nFix the "
                L"error and click OK when done to reset the drive."},
        {61207, L"Frequency Drive reports a fault signal: E05 Overload\nFix the error and click OK "
                L"when done to reset the drive."},
        {61208, L"Frequency Drive reports a fault signal: E07 Overvoltage\nFix the error and click "
                L"OK when done to reset the drive."},
        {61209, L"Frequency Drive reports a fault signal: E08 EEPROM fault\nFix the error and "
                L"click OK when done to reset the drive."},
        {61210, L"Frequency Drive reports a fault signal: E09 Undervoltage\nFix the error and "
                L"click OK when done to reset the drive."},
        {61211, L"Frequency Drive reports a fault signal: E11 Processor malfunction\nFix the error "
                L"and click OK when done to reset the drive."},
        {61212, L"Frequency Drive reports an unknown fault signal. Try to locate and fix the "
                L"error.\nClick OK  when done to reset the drive."},
        {61213, L"Frequency Drive reports a fault signal: E12 External fault message\nFix the "
                L"error and click OK when done to reset the drive."},
        {61214, L"Frequency Drive reports a fault signal: E13 Restart inhibit activated\nFix the "
                L"error and click OK when done to reset the drive."},
        {61215, L"Frequency Drive reports a fault signal: E14 Ground fault\nFix the error and "
                L"click OK when done to reset the drive."},
        {61216, L"Frequency Drive reports a fault signal: E15 Mains overvoltage\nFix the error and "
                L"click OK when done to reset the drive."},
        {61217, L"Frequency Drive reports a fault signal: E21 Overtemperature\nFix the error and "
                L"click OK when done to reset the drive."},
        {61218, L"Frequency Drive reports a fault signal: E22 Processor malfunction\nFix the error "
                L"and click OK when done to reset the drive."},
        {61219, L"Frequency Drive reports a fault signal: E30 Gate array fault\nFix the error and "
                L"click OK when done to reset the drive."},
        {61220, L"Frequency Drive reports a fault signal: E35 Termistor fault signal, motor is "
                L"overheated\nFix the error and click OK when done to reset the drive."},
        {61221, L"Frequency Drive reports a fault signal: E60 Communication fault\nFix the error "
                L"and click OK when done to reset the drive."},
        {61222, L"The current minimum operation frequency of the VFD is less than the required "
                L"frequency and the VFD is not in STOP mode.\nThe machine won't start with this "
                L"setting. Press STOP/RESET to program the required minimum operating frequency "
                L"into the VFD. When pressing RUN afterwards the VFD will run with the frequency "
                L"configured in the active setup or with the minimum frequency."},
        {61223, L"Multi lane configuration detected! The paramter 'Use Global Frequency Reference' "
                L"has to be set to 'Yes'. This is done by Tessaro™ now. The next time you open the "
                L"dialog, the paramter will be set to 'Yes'."},
        {61224, L"BatchQueueManager:\nUnable to open or to maintain the ODBC connection\nto the "
                L"database server!\nPossible errors:\n- Hostname or IP address of the server is "
                L"wrong\n- Server is unreachable\n- Database service on the server is "
                L"stopped\nThis message will disappear when the error is fixed"},
        {61225, L"BatchQueueManager: Not enough new batches\nin the batch queue table to continue "
                L"in 'Blend' mode.\nAlarm signal is switched ON!\nWhen new records are added to "
                L"the batch queue table\nthe alarm signal will be switched OFF and this\nmessage "
                L"will disappear.\nAlternatively switch the batch mode to 'Batch'\nto proceed in "
                L"standard batch mode."},
        {61226, L"BatchQueueManager:\nUsername and/or password for database are wrong!\n Verify "
                L"username and password in the BatchQueueManager dialog."},
        {61227, L"BatchQueueManager:\nThe database set in the BatchQueueManager dialog does\nnot "
                L"exist on the database server.\nVerify the datbase name in the BatchQueueManager "
                L"dialog.\nThe default database name is 'tessarodb'."},
        {61228, L"BatchQueueManager:\nSQL Exception ocurred.\nVerify the database system is up and "
                L"running\nand all parameters are valid."},
        {61229, L"BatchQueueManager:\nODBC Driver error while trying\nto connect to the "
                L"database.\nVerify the correct ODBC driver is installed."},
        {61230,
         L"ERROR: Inconsistent number of objects in image!\n\nDuring weight auto learn every image "
         L"must contain the same number of objects.\n\nPlease restart auto learn."},
        {61231, L"Remote Product Switch\n\nPlease confirm the remote product switch."},
        {61232, L"The product configuration contains an unknown or deprecated node (s. graphical "
                L"product editor)."},
        {61233, L"This product contains a ResetOnInputSignal node which is not supported "
                L"anymore.\n\nPlease remove this node from the graphical product editor and "
                L"reconfigure it in the corresponding section of the product."},
        {61234, L"CAUTION: Object for weight autolearn contains contaminants.\nPlease restart "
                L"learning with an uncontaminated product!"},
        {61254, L"Connection to Database failed!\n Please check parameters in BraktonBatchManager "
                L"module."},
        {61255, L"Connecting to Database. Please wait..."},
        {61256, L"Machine Warm-Up Delay.\t\t\t\t\t\t%02d:%02d\nPlease wait. Balloon will disappear "
                L"automatically.\nOr press OK to start normalization and processing or cancel to "
                L"start processing without normalization."},
        {61258, L"There are products with different line time / belt speed settings simultaneously "
                L"configured on different lanes! These parameters should be identical for products "
                L"running simultaneously on different lanes."},
        {61260, L"The hardware cannot operate at the configured line time!\n\nConfigured line "
                L"time: %dµs, minimum hardware line time: %.0fµs\n\nPlease check configuration."},
        {61261, L"Reject bin open!\n\nPlease close the reject bin."},
        {61262, L"ERROR: The number of lanes on GV machines is limited to 2!\nNo lane configured! "
                L"Please adjust the configuration and restart Tessaro™."},
        {61263,
         L"ERROR: Two lane mode on GV machines requires the lane separator to be placed in\nthe "
         L"middle of the conveyor and the two lanes to cover the complete half of the "
         L"conveyor!\n\nPlease correct the lane starting and ending pixels and restart Tessaro™."},
        {61264, L"Homing of calibration shutter failed! Please check home sensor."},
        {61265, L"Please inspect the oldest ejected product, remove it from the reject lane and "
                L"press OK."},
        {61266, L"Reject Queue Overflow! Some images of ejected products were discarded."},
        {61269, L"ERROR: Mismatch between configured and connected generator. Please check the "
                L"generator configuration and the generator type."},
        {61270,
         L"Error connecting to Detector. \n\nPlease check connection, then restart Tessaro."},
        {61271, L"Error communicating with Norvo Generator.\nPlease check the connection, then "
                L"restart Tessaro.\n"},
        {61272,
         L"Configured Ethernet IP Address %s not correct!\nNorvo PC has IP address: %s and %s."},
        {61273, L"Marquee COM-Port connection error.\nFix the problem and press 'Retry', or click "
                L"'Cancel' if you don't want to use the marquee."},
        {61274, L"Object distance too small\n(%d occurrence(s))"},
        {61275, L"No Batch Partition Identifier (PO-Number) received by Ethernet/IP \n on lane "
                L"with index %d"},
        {61276, L"Secondary Good Check Error occurred on %s\n(%d error(s) occurred since %s)"},
        {61277, L"Secondary Good Check Error occurred on %s\n(%d error(s) occurred since %s)"},
        {61278, L"Secondary Good Check Error occurred on %s\n(%d error(s) occurred since %s)"},
        {61279, L"Secondary Good Check Error occurred on %s\n(%d error(s) occurred since %s)"},
        {61280, L"Secondary Good Check Error occurred on %s\n(%d error(s) occurred since %s)"},
        {61281, L"Secondary Good Check Error occurred on %s\n(%d error(s) occurred since %s)"},
        {61282, L"Secondary Good Check Error occurred on %s\n(%d error(s) occurred since %s)"},
        {61283, L"Secondary Good Check Error occurred on %s\n(%d error(s) occurred since %s)"},
        {61284, L"Secondary Check Auto-Learn\n\nPlease feed in one good product"},
        {61285, L"Secondary Check Auto-Learn\n\nDistance successfully adjusted."},
        {61286, L"Secondary Check Auto-Learn failed!\n\nPlease repeat the Auto-Learn procedure."},
        {61287, L"ERROR: No X-Rays detected!\n\nPlease restart machine and try again."},
        {61288, L"Gateway: Cannot listen to port %d."},
        {61289, L"There seems to be a problem with the blind board!\nPlease check configuration "
                L"and cabling."},
        {61291, L"Could not connect to Plate Code RFID Reader.\nPlease check configuration and try "
                L"again."},
        {61293, L"The wrong louver plates were inserted!\n Outer Left Plate: %d\n Inner Left "
                L"Plate: %d\n Inner Right Plate: %d\n Outer Right Plate: %d\n Expected: "
                L"%d\nReplace plates and press stop button to continue."},
        {61294, L"Detector failed to send data. This could indicate a hardware problem. Please "
                L"reboot the machine. If the problem persists, contact Norvo service.\n\nNo "
                L"products have been processed since:"},
        {61295,
         L"Parameters determined during CL calibration are invalid. Check machine for proper "
         L"warm-up and normalization. Verify calibration shutter is OK. Then repeat calibration."},
        {61296, L"MultiObjectReject—Feature disabled, due to dynamic product configuration!"},
        {61297, L"VJT: Acquisition time is invalid."},
        {61298, L"Belt speed too high."},
        {61299, L"The VJT configuration file is out of date!\n\nPress OK to quit Tessaro™ and "
                L"start the update tool or Cancel to proceed."},
        {61300, L"WARNING: VJT detector temperature out of range!"},
        {61301, L"Generator Seasoning Process required!"},
        {61302,
         L"Error communicating with Norvo Generator.\n\nPossible reasons:\n\t- Generator not "
         L"powered (most likely - press reset button)\n\t- wrong configuration (network, ip addr, "
         L"port)\n\t- network cable not connected\n\t- hardware defect\n\nTrying to reconnect..."},
        {61303, L"The Norvo Generator reported a problem:\n%s."},
        {61304, L"VJT-E Detector Firmware is out of date. Please update the firmware to the latest "
                L"version!"},
        {61305, L"WARNING: Generator Voltage and Current could not be set. Setpoint: %.1f kV, %.2f "
                L"mA, actual values: %.1f kV, %.2f mA."},
        {61306, L"EtherNet/IP Error: Only one weight supported when using EtherNet/IP!"},
        {61307, L"EtherNet/IP Error: Only one count supported when using EtherNet/IP!"},
        {61308, L"ERROR: Detector saturated. Please lower energy settings for the generator or "
                L"decrease the integration time of the detector."},
        {61309, L"UPS battery not connected."},
        {61310, L"ERROR: Generator kV or mA setpoint not reached. Problem could be mains input "
                L"voltage related. Please consult with Norvo Service."},
        {61311, L"The acquisition was stopped unexpectedly. Press the Stop button to continue."},
        {61312, L"An error with the detector occured. Close this message to reinitialize the "
                L"detector hardware."},
        {61313, L"An old NVGen firmware version was detected!\n\nPlease contact service for an "
                L"update to at least version 4.0"},
        {61314, L"ERROR: UPS software is not running!\n\nThis can lead to data corruption "
                L"including destroyed configurations!\n\nPlease contact NORVO Service!"},
        {61315, L"Configuration change requires Tessaro™ restart!"},
        {61316, L"WARNING: Belt Slippage detected! Please check and clean conveyor system!"},
        {61317, L"No X-Rays detected during 'WaitForXRays'! Press the Stop button to continue."},
        {61318, L"VJT Material Calibration failed for one or more pixels.\n\nCheck Normalization, "
                L"1:1 imaging (LineTime), Signal level and\nre-repeat calibration.\n\nIf the error "
                L"persists ask for assistance (detector timings)."},
        {61319, L"WARNING: Detector Test Mode is enabled.\n\nImages will only contain test "
                L"data.\n\nDisable Detector Test Mode before starting production!"},
        {61320, L"ERROR: Nominal CL values for internal calibration body are both set to 0 CL. "
                L"Please enter correct values before performing GV validation or calibration."},
};

// The calibration, validation and check dialogs' texts.
constexpr Entry kCalibrationTexts[] = {
        {3962, L"Lane: %s\nLower target: %.1f CL   Actual: %.1f CL   StdDev: %.2f CL\n\nCurrent "
               L"deviation: %.1f CL\n\n"},
        {3963, L"Lane: %s\nUpper target: %.1f CL   Actual: %.1f CL   StdDev: %.2f CL\n\nCurrent "
               L"deviation: %.1f CL\n\n"},
        {3964, L"Lane: %s\nLower target: %.1f CL   Actual: %.1f CL   StdDev: %.2f CL\nUpper "
               L"target: %.1f CL   Actual: %.1f CL   StdDev: %.2f CL\n\nCurrent deviation: %.1f "
               L"CL\n\n"},
        {3965, L"Validation results out of expected range.\nVerify that the machine is properly "
               L"warmed-up and that there is no product in the X-ray beam and repeat "
               L"validation.\n\nIf the validation fails a second time, close this dialog and "
               L"press 'Calibration'."},
        {3966, L"Recalibration of machine not necessary."},
        {3967, L"Performing GV Validation. Please wait..."},
        {3985, L"Reject Bin Lock"},
        {3990, L"Close"},
        {3202, L"Do you really want to delete the GV Quality Log?"},
        {3209, L"ERROR: Failed to delete GV Quality Log!"},
        {3215, L"The file already exists! Overwrite?"},
        {4003, L"Lane: %s\nLower target: %.1f CL   Actual: %.1f CL   StdDev: %.2f CL\nUpper "
               L"target: %.1f CL   Actual: %.1f CL   StdDev: %.2f CL\n\nCurrent slope: %.2f CL, "
               L"Current offset: %.2f\nValidation slope: %.2f, Validation offset: %.2f\n\n"},
        {4012, L"Setup Test"},
        {4022, L"Processing images. Please wait ..."},
        {4024, L"All images processed."},
        {4028, L"No images to process."},
        {4029, L"GV-Calibration and Validation"},
        {4030, L"Performing a GV Calibration followed by a Validation. Please wait..."},
        {4037, L"Manual Reject Distance Check"},
        {4038, L"Waiting for processing of next image..."},
        {4039, L"Press the 'Reject next image' button to reject for a manual reject distance "
               L"check."},
        {4040, L"Ejection successfully executed."},
        {6102, L"Material Calibration"},
        {61257, L"Please enter a name for the GV Quality Log"},
};

}  // namespace

// Copies the rows of the four tables into one new list, table by table and in the order they are
// written; it neither sorts, filters nor checks them. Every call builds the list again, which
// suits a build step that asks for it once. A further table of texts needs its own loop here,
// since otherwise its rows would compile but never reach the generated script.
std::vector<strings::BuiltInText> strings::BuiltInTexts() {
    // The short name BuiltInText works here, though the return type had to spell out strings::,
    // because the scope of the namespace begins only after the qualified function name.
    std::vector<BuiltInText> texts;
    // The loop takes its length from the array itself, so rows can be added or removed without a
    // count to maintain. Entry is local to this source file, hence the conversion of each row into
    // the shared type. The braces reject a narrowing conversion, so the id member there must be
    // able to hold every UINT value.
    for (const Entry& e : kShellTexts) texts.push_back({e.id, e.text});
    // These ids are 61000 plus the event code, so code 133 is found under 61133. Two numbers in
    // that range belong to other tables: 61000 is the shell's "Cancel", and 61257 is a prompt
    // among the calibration texts. Codes 0 and 257 therefore cannot be given an event text without
    // moving those entries first.
    for (const Entry& e : kEventTexts) texts.push_back({e.id, e.text});
    // The safety rows follow the event rows here, although their table is defined before it. The
    // order affects only the sequence of lines in the script, because each line carries its own
    // id.
    for (const Entry& e : kSafetyTexts) texts.push_back({e.id, e.text});
    // The calibration rows fill gaps in the number ranges of the other tables: 3962 to 3967 lie
    // between the shell's 3960 and 3977, and 6102 between its 6097 and 6106. A new shell text in
    // these ranges must be checked against this table as well.
    for (const Entry& e : kCalibrationTexts) texts.push_back({e.id, e.text});
    // The list is handed over by value and belongs to the caller, who may reorder or extend it
    // without touching the constant tables.
    return texts;
}
